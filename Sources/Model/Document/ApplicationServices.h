#pragma once
// The application shell's shared objects as the document model reaches them.
// The model never makes these objects itself: it asks the installed services,
// which the application sets up at launch. Until something is installed the
// default services answer the process-wide instances; tests install their own
// (for example a colour manager over private user defaults).
//
//   ApplicationServices::current().sharedColorManager().removeObjectFromColorManager(bus);
//
// Threads: main thread only (install before any bus exists, and keep the
// installed object alive while it is installed).

class KRVColorManager;

class ApplicationServices {
public:
    virtual ~ApplicationServices() = default;

    // The colour manager every bus registers with.
    virtual KRVColorManager& sharedColorManager() = 0;

    // The installed services, or the default ones.
    static ApplicationServices& current();
    // Installs services (null: the default ones again); answers the ones
    // installed before (null for the default).
    static ApplicationServices* install(ApplicationServices* services);
};
