#include "diag/events.h"

#include "diag/status_window.h"

namespace zk {

void AddToMemo(const EventLine& events) {
    if (events.Pending.empty()) return;
    AddEventLine(events.Window, events.Pending);
    WriteLog(events.Log, "AddToMemo", events.Pending);
    events.Pending.clear();
}

void Show(const EventLine& events, std::string_view text) {
    events.Pending.assign(text);
    AddToMemo(events);
}

void ShowEvent(const EventLine& events, std::string_view text) {
    AddToMemo(events);
    Show(events, text);
}

}  // namespace zk
