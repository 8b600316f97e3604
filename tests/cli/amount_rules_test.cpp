// The rules of amounts as the program applies them: the cases of tests/data/amount_rules.json,
// which the tests of the Python binding read too, so that both refuse with the same words.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vexla_process.h"

namespace vexla::testing {
namespace {

nlohmann::json AmountRules() {
  return nlohmann::json::parse(
      ReadFile(std::string(VEXLA_SOURCE_DIR) + "/tests/data/amount_rules.json"));
}

TEST_F(VexlaCli, RefusesAmountsByTheLibrarysRules) {
  const nlohmann::json rules = AmountRules();
  ASSERT_FALSE(rules["cases"].empty());
  for (const nlohmann::json& rule : rules["cases"]) {
    const std::string kind = rule["kind"], text = rule["text"];
    SCOPED_TRACE(kind + " " + text);
    vexla_.UseTextPrinter();
    Ok({"pay-in", "--no-slip", rules["drawer"]});
    VexlaRun run;
    std::string prefix;
    if (kind == "price" || kind == "quantity") {
      nlohmann::json item = {{"name", "Woda"}, {"class", "A"}, {"price", "1"}};
      item[kind] = text;
      run = vexla_.Run({"receipt", "--no-date"}, nlohmann::json{{"items", {item}}}.dump());
      prefix = "vexla: receipt: item 1 " + kind + ": ";
    } else {
      const std::string command = kind == "pay_in" ? "pay-in" : "pay-out";
      run = vexla_.Run({command, "--no-slip", text});
      prefix = "vexla: " + command + ": ";
    }
    if (rule["refusal"].is_null()) {
      EXPECT_EQ(run.status, 0) << run.err;
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, prefix + rule["refusal"].get<std::string>() + "\n");
    }
  }
}

}  // namespace
}  // namespace vexla::testing
