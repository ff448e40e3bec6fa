// The error table of the documentation (errors.md, generated at build time) against the message
// catalogue's table and the library's own code tables: every code the library gives a catalogue
// text is listed, with that very text, and every listed code is one the library raises.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file/file.h"
#include "include/schedule_internal/api_utils.h"
#include "product/core/common/error.h"
#include "product/core/common/message.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/utils/http_server/handler_utils.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "product/schedule/ver2/lib/conv_err.h"
#include "product/schedule/ver2/rest/sch_rest.h"

namespace {

struct Row {
  std::string decimal;
  bool hasText = false;
  std::string text;
};

// slot -> text of the catalogue's table.
std::map<uint32_t, std::string> CatalogueTexts() {
  std::map<uint32_t, std::string> texts;
  std::ifstream in(SCHEDULE_MESSAGES_TSV);
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find('\t'), second = line.find('\t', first + 1);
    texts[static_cast<uint32_t>(std::stoul(line.substr(0, first)))] = line.substr(second + 1);
  }
  return texts;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(cell.substr(1, cell.size() >= 2 ? cell.size() - 2 : 0));  // the blanks around
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// code -> row of the generated table.
std::map<uint32_t, Row> DocumentedCodes() {
  std::map<uint32_t, Row> rows;
  std::ifstream in(SCHEDULE_ERRORS_DOC);
  EXPECT_TRUE(in.good()) << SCHEDULE_ERRORS_DOC;
  std::string line;
  bool table = false;  // past the header of the table of every code
  while (std::getline(in, line)) {
    if (line == "| code | decimal | text | raised when |") table = true;
    if (!table || line.compare(0, 4, "| 0x") != 0) continue;
    const std::vector<std::string> cells = Cells(line);
    EXPECT_EQ(cells.size(), 4u) << line;
    if (cells.size() != 4) continue;
    Row row;
    row.decimal = cells[1];
    if (cells[2] != "(no catalogue text)") {
      row.hasText = true;
      EXPECT_TRUE(cells[2].size() >= 2 && cells[2].front() == '"' && cells[2].back() == '"') << line;
      row.text = cells[2].substr(1, cells[2].size() - 2);
    }
    const uint32_t code = static_cast<uint32_t>(std::stoul(cells[0], nullptr, 16));
    EXPECT_TRUE(rows.emplace(code, row).second) << "listed twice: " << line;
  }
  return rows;
}

// The catalogue slot the library takes a code's text from; false for a code without one.
bool LibrarySlot(uint32_t code, uint32_t& slot) {
  Common::MessageId id = 0;
  if (SchedulerVer3::ScheduleManagement::ManagementMessageSlot(code, &id)) {
    slot = id;
    return true;
  }
  if ((code >> 16) == 9 && (code & 0xFFFF) >= 2000 &&
      SchedulerVer3::ServiceStatusMessageId((code & 0xFFFF) - 2000, slot))
    return true;
  if (code == SchedulerVer3::kUnknownStatusCode) {
    slot = Common::Msg::kSchedulingError;
    return true;
  }
  if (FileErrorMessageId(code, id)) {
    slot = id;
    return true;
  }
  return false;
}

TEST(ErrorTable, EveryListedCodeCarriesTheCatalogueTextTheLibraryGivesIt) {
  const auto texts = CatalogueTexts();
  const auto rows = DocumentedCodes();
  ASSERT_FALSE(rows.empty());
  for (const auto& entry : rows) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(entry.second.decimal, std::to_string(entry.first));
    uint32_t slot = 0;
    if (!LibrarySlot(entry.first, slot)) {
      EXPECT_FALSE(entry.second.hasText) << "a text the library does not give: " << entry.second.text;
      continue;
    }
    ASSERT_TRUE(entry.second.hasText);
    ASSERT_TRUE(texts.count(slot) != 0) << "slot " << slot;
    EXPECT_EQ(entry.second.text, texts.at(slot));
  }
}

TEST(ErrorTable, EveryCodeTheLibraryRaisesIsListed) {
  const auto rows = DocumentedCodes();
  std::set<uint32_t> raised = {SchedulerVer3::kErrorMissingArgument,
                               SchedulerVer3::kErrorNotConnected,
                               SchedulerVer3::kUnknownStatusCode,
                               Scheduler::kRestErrorInvalidDocument,
                               SchedulerVer3::Rest::kRestErrorNotAuthorized,
                               Scheduler::Tolvik::kTolvikErrorNotImplemented,
                               Common::kPosixErrorCode,
                               Common::kOutOfMemoryCode};
  uint32_t slot = 0;
  for (uint32_t code = 0x40000; code <= 0x4FFFF; ++code)
    if (LibrarySlot(code, slot)) raised.insert(code);
  for (uint32_t code = 0x90000; code <= 0x9FFFF; ++code)
    if (LibrarySlot(code, slot)) raised.insert(code);
  for (uint32_t code : raised) EXPECT_TRUE(rows.count(code) != 0) << std::hex << "0x" << code << " is not listed";
  // Nothing but these: a listed code the library never raises would send a reader astray.
  for (const auto& entry : rows) EXPECT_TRUE(raised.count(entry.first) != 0) << std::hex << "0x" << entry.first;
}

}  // namespace
