// Command lines of jobs and the path of the job-runner program.
#include "product/schedule/ver2/rest/job_document.h"

#include <memory>
#include <string>
#include <vector>

#include "product/core/common/module_path.h"
#include "product/core/file/unix/posix_dir.h"

namespace Scheduler {
namespace Rest {

namespace {

// Blanks, the other white-space bytes (which most command-line readers also split at) and double
// quotes are kept inside quotes.
bool NeedsQuotes(const std::string& argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\f\r\"") != std::string::npos;
}

std::u16string MakeJobRunnerPath() {
  std::u16string result;
  const std::u16string modulePath = Common::GetModulePathWide();
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  if (current) {
    const char16_t* path = modulePath.c_str();
    std::unique_ptr<posix_dir> directory(current->OpenDirOfPath(path));
    if (directory) {
      const char16_t* text = directory->GetPath();
      if (text != nullptr) result = text;
    }
  }
  result += kJobRunnerName;
  return result;
}

// Builds the path while the library is loaded, so that later readers only read it.
const bool kJobRunnerPathReady = !JobRunnerPath().empty();

}  // namespace

std::string BuildCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (i != 0) line += ' ';
    if (!NeedsQuotes(argument)) {
      line += argument;
      continue;
    }
    line += '"';
    for (char c : argument) {
      if (c == '"' || c == '\\') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

const std::u16string& JobRunnerPath() {
  static const std::u16string path = MakeJobRunnerPath();
  (void)kJobRunnerPathReady;
  return path;
}

}  // namespace Rest
}  // namespace Scheduler
