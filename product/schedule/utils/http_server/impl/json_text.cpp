// JSON text through jsoncpp's compact writer and its strict reader.
#include "product/schedule/utils/http_server/json_text.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

// The compact writer is the form whose output the library keeps; jsoncpp marks it deprecated
// in favour of its builders.
namespace Scheduler {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::string WriteJsonText(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

#pragma GCC diagnostic pop

bool ReadJsonStrict(const char* text, size_t length, Json::Value& root, std::string* errors) {
  if (text == nullptr) {
    text = "";
    length = 0;
  }
  // The strict settings, except that a name given twice keeps its last value as the classic
  // reader does. Unlike the classic reader these also refuse anything but blanks after the root
  // (a comment included), so that no comment passes.
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder.settings_["rejectDupKeys"] = false;
  builder.settings_["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string messages;
  try {
    if (reader->parse(text, text + length, &root, &messages)) return true;
  } catch (const Json::Exception& e) {
    // The reader gives up on documents nested too deeply by raising instead of answering.
    messages = e.what();
  }
  if (errors != nullptr) *errors = messages;
  return false;
}

}  // namespace Scheduler
