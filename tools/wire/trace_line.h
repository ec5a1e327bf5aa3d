// The line form of the tools' traffic records (zksim's trace, the tap's capture):
// "2024-05-01 12:00:00.123 +1.234567 drv->sim 41 54 0D  |AT.|".
#pragma once

#include <string>
#include <string_view>

namespace zkwire {

// The local date and time with milliseconds: "2024-05-01 12:00:00.123".
std::string LocalTimeText();
// The bytes of a chunk as the record writes them: "41 54 0D  |AT.|".
std::string ChunkText(std::string_view bytes);

}  // namespace zkwire
