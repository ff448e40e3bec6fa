// Answers questions about language selection and the message catalogue in a process of its own,
// one line per argument:
//   languages        the process's languages, joined by ","
//   lookup:<slot>    the slot's text as UTF-8, or "(null)"
//   same:<slot>      "same" when two lookups of the slot answer the same pointer
//   errno:<slot>     "kept" when a lookup leaves errno as it was
//   error            the message of a file-layer error made now ("The file is corrupted.")
//   during-load      the message of an error made while the first load runs, in brackets
//   free             runs the catalogue's exit handler (no catalogue is current afterwards)
//   module           the library's own path as this process sees it
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file/file.h"
#include "product/core/common/catalogue.h"
#include "product/core/common/language.h"
#include "product/core/common/message.h"
#include "product/core/common/module_path.h"
#include "product/core/common/text.h"

namespace {

std::string g_duringLoad = "(not run)";

std::string Utf8(const char16_t* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  Common::Utf16ToUtf8(out, text);
  return out;
}

void MakeErrorDuringLoad() {
  Common::Error error = MakeFileTextError(FileError::kCorrupted, ERROR_LOCATION("probe", "Load", 1));
  g_duringLoad = "[" + Utf8(error.Message().c_str()) + "]";
}

uint32_t SlotOf(const std::string& arg) { return uint32_t(std::strtoul(arg.c_str() + arg.find(':') + 1, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string answer;
    if (arg == "languages") {
      for (const std::string& lang : Common::GetLanguages()) answer += (answer.empty() ? "" : ",") + lang;
    } else if (arg.rfind("lookup:", 0) == 0) {
      answer = Utf8(Common::LookupMessage(SlotOf(arg)));
    } else if (arg.rfind("same:", 0) == 0) {
      const char16_t* first = Common::LookupMessage(SlotOf(arg));
      answer = first != nullptr && first == Common::LookupMessage(SlotOf(arg)) ? "same" : "differ";
    } else if (arg.rfind("errno:", 0) == 0) {
      errno = 1234;
      Common::LookupMessage(SlotOf(arg));
      answer = errno == 1234 ? "kept" : "changed";
    } else if (arg == "error") {
      Common::Error error = MakeFileTextError(FileError::kCorrupted, ERROR_LOCATION("probe", "main", 1));
      answer = Utf8(error.Message().c_str());
    } else if (arg == "during-load") {
      Common::detail::SetCatalogueLoadHook(&MakeErrorDuringLoad);
      Common::LookupMessage(0);
      Common::detail::SetCatalogueLoadHook(nullptr);
      answer = g_duringLoad;
    } else if (arg == "free") {
      Common::FreeMessageCatalogues();
      answer = "freed";
    } else if (arg == "module") {
      answer = Common::GetModulePath();
    } else {
      answer = "unknown command " + arg;
    }
    std::printf("%s\n", answer.c_str());
  }
  return 0;
}
