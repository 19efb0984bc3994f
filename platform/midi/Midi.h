#pragma once
// The MIDI object model: clients, input ports, sources and destinations.
//
// - A client receives set-up notifications (endpoints appearing, going offline,
//   coming back) through its notify procedure, on the main thread.
// - An input port receives what the sources connected to it send. Each
//   connection carries a reference value that is handed to the read procedure.
// - A virtual destination is an endpoint of this process that other programs
//   can send to (through the JACK and ALSA backends, and send() in-process); its
//   read procedure receives what arrives.
// - A virtual source is an endpoint of this process that ports can connect to
//   like any other source; received() hands it packets to pass on.
//
// Every read procedure (input ports and virtual destinations) runs on the one
// MIDI thread of the process, one at a time. Disposing of a port, disconnecting
// a source or disposing of an endpoint from inside a read procedure is allowed
// (it takes effect at once); from any other thread it returns only once no read
// procedure of that port or endpoint is running, and none will run again. (So a
// read procedure must not wait for a thread that is disposing of its port, for
// example by waiting for the main thread to run something.)
//
// Endpoint references are stable for the run: an endpoint that goes away stays
// known, reports itself offline and gets the same reference back when it
// returns (a virtual endpoint returns when its client creates one of the same
// name again). Unique IDs are derived from the backend and the port's name, so
// they are the same in every run. A port that its program renames stays the
// same endpoint, under its new name, with its reference and unique ID.
//
// Backends: virtual endpoints (always), JACK MIDI (when a JACK server runs; the
// layer never starts one) and the ALSA sequencer (when /dev/snd/seq exists).
// Nothing here runs on the render thread.

#include "platform/midi/MidiTypes.h"
#include "platform/midi/Packet.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvo::midi {

enum class NotificationKind : std::int32_t {
    setupChanged = 1, // sources or destinations appeared, went offline or came back
};

struct Notification {
    NotificationKind kind = NotificationKind::setupChanged;
};

using NotifyProc = std::function<void(const Notification&)>;
// The packet list is valid only during the call. `connectionRef` is the value
// given to connectSource (null for a virtual destination).
using ReadProc = std::function<void(const PacketList& list, void* connectionRef)>;

// --- Clients -----------------------------------------------------------------

// `notify` may be empty. Set-up changes are delivered on the main thread (the
// application's run loop), never after disposeClient has returned.
Status createClient(std::string_view name, NotifyProc notify, ClientRef& client);
// Disposes of the client's ports and virtual endpoints too.
Status disposeClient(ClientRef client);

// --- Input ports ---------------------------------------------------------------

Status createInputPort(ClientRef client, std::string_view name, ReadProc read, PortRef& port);
Status disposePort(PortRef port);
// Connecting an offline source is allowed: its packets arrive once it returns.
// Connecting a source twice replaces the connection's reference value.
Status connectSource(PortRef port, EndpointRef source, void* connectionRef);
Status disconnectSource(PortRef port, EndpointRef source);

// --- Virtual endpoints ---------------------------------------------------------

Status createDestination(ClientRef client, std::string_view name, ReadProc read, EndpointRef& destination);
Status createSource(ClientRef client, std::string_view name, EndpointRef& source);
// Disposing of a virtual endpoint takes it offline; its reference stays known.
Status disposeEndpoint(EndpointRef endpoint);
// Passes a packet list on as sent by a virtual source of this process. The list
// is copied; its time stamps are kept (0 becomes the current host time).
Status received(EndpointRef source, const PacketList& list);
// Sends a packet list to a virtual destination of this process (as another
// program would through a backend). Other destinations: wrongEndpointType.
Status send(EndpointRef destination, const PacketList& list);

// --- Endpoints present now (online), in the order they were first seen --------

std::size_t sourceCount();
EndpointRef sourceAt(std::size_t index); // 0 when out of range
std::size_t destinationCount();
EndpointRef destinationAt(std::size_t index);

// --- Properties ----------------------------------------------------------------

enum class IntegerProperty {
    uniqueID, // UniqueID of an endpoint
    offline,  // 1 while the endpoint is gone, else 0
    isVirtual, // 1 for an endpoint made by this process
    // Virtual destinations: how many times a sender connected to it through a
    // backend has stopped sending to it (disconnected, closed, killed, or its
    // server gone); a set-up change is notified each time. 0 for the others.
    sendersGone,
    // Sources and destinations: how many times the endpoint has gone offline
    // in this run (a set-up change is notified each time). It tells a look at
    // `offline` that finds the endpoint online, as at the look before, whether
    // it went away and came back in between.
    timesOffline,
};
enum class StringProperty {
    name,        // the endpoint's name in its backend
    displayName, // the name to show to the user
};

// unknownEndpoint for an unknown reference, unknownProperty for an object that
// has no such property (clients and ports have names only).
Status getProperty(ObjectRef object, IntegerProperty property, std::int32_t& value);
Status getProperty(ObjectRef object, StringProperty property, std::string& value);

// The endpoint with this unique ID (present or offline) and its type;
// objectNotFound for an unknown ID and for 0.
Status findByUniqueID(UniqueID id, ObjectRef& object, ObjectType& type);

// --- The MIDI thread -------------------------------------------------------------

bool isMidiThread();
// Returns after everything that reached the layer before the call has been
// delivered to the read procedures. On the MIDI thread it returns at once.
void drain();

} // namespace korvo::midi
