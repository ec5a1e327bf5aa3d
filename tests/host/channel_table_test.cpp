// The channel reference in docs/channels.md against the driver's table of station channel kinds:
// every kind the table has is documented once, with the key, the kind, the standard number and
// the host types for reading and writing that the driver serves, and the doc has no kind more.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaults.h"
#include "host/channel_table.h"

using namespace zk;

namespace {

std::string ReadDoc() {
    std::ifstream in(std::string(ZK_SOURCE_DIR) + "/docs/channels.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line.substr(1));  // after the leading '|'
    for (std::string cell; std::getline(in, cell, '|');) out.push_back(Trim(cell));
    return out;
}

// The rows of the first table after `heading` whose first cell starts with `lead`.
std::vector<std::vector<std::string>> TableRows(const std::string& doc, const std::string& heading,
                                                const std::string& lead) {
    std::vector<std::vector<std::string>> rows;
    const auto at = doc.find(heading);
    if (at == std::string::npos) return rows;
    std::istringstream in(doc.substr(at));
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("|", 0) == 0) {
            inTable = true;
            auto cells = Cells(line);
            if (!cells.empty() && cells[0].rfind(lead, 0) == 0) rows.push_back(cells);
        } else if (inTable) {
            break;
        }
    }
    return rows;
}

// "`bi_new_BI` … `bi_new_err_control`" -> {"bi_new_BI", "bi_new_err_control"}; "19 … 23" -> {"19", "23"}.
std::vector<std::string> Span(const std::string& cell) {
    std::vector<std::string> out;
    const std::string dots = "…";
    const auto at = cell.find(dots);
    auto strip = [](std::string s) {
        s = Trim(s);
        if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
        return s;
    };
    if (at == std::string::npos) return {strip(cell)};
    return {strip(cell.substr(0, at)), strip(cell.substr(at + dots.size()))};
}

// The host type a read or write cell names ("2: the point", "10", "2, on line: ..."); 0 for "—".
int CellType(const std::string& cell) {
    if (cell.rfind("—", 0) == 0) return 0;
    return std::stoi(cell);
}

// The first number of "a + 456 … a + 459" or "0".
int CellNumber(const std::string& cell) {
    const auto plus = cell.find("a + ");
    return std::stoi(plus == std::string::npos ? cell : cell.substr(plus + 4));
}

TEST(ChannelTable, DocsListEveryStationChannelKindAsTheDriverServesIt) {
    const std::string doc = ReadDoc();
    ASSERT_FALSE(doc.empty());
    StationRecord s;
    ApplyStandardNumbering(s, 1);  // a = 0

    std::set<int> documented;
    for (const auto& cells : TableRows(doc, "## Tier 3: implicit station channels", "`")) {
        ASSERT_EQ(cells.size(), 5u) << cells[0];
        const auto keys = Span(cells[0]);
        const auto kinds = Span(cells[1]);
        ASSERT_EQ(keys.size(), kinds.size()) << cells[0];
        const int first = std::stoi(kinds.front());
        const int last = std::stoi(kinds.back());
        for (int kind = first; kind <= last; ++kind) {
            SCOPED_TRACE(cells[0] + " kind " + std::to_string(kind));
            ASSERT_GE(kind, 1);
            ASSERT_LE(kind, kLastChannelKind);
            const ChannelRow& row = kChannelTable[kRowOfKind[static_cast<std::size_t>(kind)]];
            EXPECT_TRUE(documented.insert(kind).second) << "documented twice";
            if (kind == first) {
                EXPECT_EQ(row.Key, keys.front());
            }
            if (kind == last) {
                EXPECT_EQ(row.Key, keys.back());
            }
            EXPECT_EQ(CellNumber(cells[2]) + (kind - first), s.BlockBase[static_cast<std::size_t>(kind)]);
            EXPECT_EQ(CellType(cells[3]), row.Readable ? row.Type : 0) << cells[3];
            EXPECT_EQ(CellType(cells[4]), row.Writable ? row.Type : 0) << cells[4];
        }
    }
    for (const ChannelRow& row : kChannelTable) {
        if (row.Shape == ChannelShape::BlockRead || row.Shape == ChannelShape::Element) {
            // The memory blocks: their paragraph names the two kinds.
            EXPECT_NE(doc.find("(kind " + std::to_string(row.Kind) + ")"), std::string::npos) << row.Kind;
            continue;
        }
        EXPECT_TRUE(documented.count(row.Kind)) << row.Key << " (kind " << row.Kind << ") is not documented";
    }
    EXPECT_EQ(documented.size() + 2, std::size(kChannelTable));

    // The memory elements' host types.
    const char* const elementTypes[] = {"", "BYTE", "WORD", "INTEGER", "CARDINAL", "LONGINT", "REAL"};
    std::map<std::string, int> byName;
    for (const auto& cells : TableRows(doc, "| element type | host type | bytes |", "`"))
        byName[Span(cells[0]).front()] = std::stoi(cells[1]);
    for (int t = QqByte; t <= QqReal; ++t) EXPECT_EQ(byName[elementTypes[t]], kElementHostType[t]) << elementTypes[t];
}

}  // namespace
