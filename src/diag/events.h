// The event line: where the driver's steps show what happened. A text goes to the status
// window's event list (when there is a window) and to the log under "AddToMemo". A step may
// also leave a text in the pending slot (the decoder builds its line there item by item); the
// next text shown, or AddToMemo, shows it first, so none is lost.
#pragma once

#include <string_view>

#include "base/shortstr.h"
#include "diag/log.h"

namespace zk {

struct StatusWindow;

struct EventLine {
    StatusWindow* Window;  // none: the texts go to the log only
    Str255& Pending;       // the text a step left to be shown next
    LogState& Log;
};

// Shows the pending text, if any, and empties the slot.
void AddToMemo(const EventLine& events);
// Shows `text` in the pending slot's place (a pending text is overwritten).
void Show(const EventLine& events, std::string_view text);
// Shows the pending text, then `text`.
void ShowEvent(const EventLine& events, std::string_view text);

}  // namespace zk
