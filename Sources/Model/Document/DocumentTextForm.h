#pragma once
// Documents kept in the older text form. That form has no numbers and no
// booleans: every leaf of a document read from it is a string ("0.5", "3",
// "true"). Before such a tree is opened its leaves get their types back:
//
//   "true" / "false"                 -> boolean
//   "-12", "3"                       -> integer
//   "0.5", "-1e-06", "inf"           -> real
//   anything else                    -> string
//
// Values under the keys that hold text (names, identifiers, UIDs, window
// frames, state keys) stay strings whatever they look like, so that a bus named
// "1" keeps its name. Data, arrays and dictionaries keep their form.
//
//   auto typed = documentFromTextForm(*readTextPropertyList(text));
//
// Threads: any (pure function).

#include "platform/core/Value.h"

// A copy of the tree with its leaves typed again; null for null.
korvo::core::Ref<korvo::core::Value> documentFromTextForm(const korvo::core::Value* root);
