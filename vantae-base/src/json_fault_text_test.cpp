#include "vantae/json_fault_text.h"

#include <gtest/gtest.h>

namespace vantae {
namespace {

TEST(JsonFaultText, EachReaderWordsAFaultWithItsFields) {
  JsonFault syntax{JsonFaultKind::kSyntax, 9, 2, 3, "syntax error {key}", ""};
  JsonFault deep{JsonFaultKind::kTooDeep, 130, 1, 129, "", ""};
  JsonFault repeated{JsonFaultKind::kDuplicateKey, 0, 0, 0, "", "files"};
  struct Case {
    const JsonFault& fault;
    JsonFaultWording wording;
    std::string text;
  };
  const Case cases[] = {
      // The detail goes in as it is: a brace in it is no field.
      {syntax, JsonFaultWording::kManifest, "syntax error {key} at line 2 column 3"},
      {syntax, JsonFaultWording::kLauncherRecord,
       "parse error at line 2, column 3: syntax error {key}"},
      {syntax, JsonFaultWording::kRemoteSummary,
       "parse error at line 2, column 3: syntax error {key}"},
      {deep, JsonFaultWording::kManifest, "recursion limit exceeded at line 1 column 129"},
      {deep, JsonFaultWording::kLauncherRecord, "recursion limit exceeded"},
      {deep, JsonFaultWording::kRemoteSummary, "recursion limit exceeded at line 1 column 129"},
      {repeated, JsonFaultWording::kLauncherRecord, "duplicate field `files`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_fault_text(c.fault, c.wording), c.text);
  }
}

}  // namespace
}  // namespace vantae
