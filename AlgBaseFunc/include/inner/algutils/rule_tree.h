// Parameter rules of the acceleration units' checkers as a tree of checks,
// if-blocks and loops over the request's items: one tree gives both the
// rule text (describe mode) and the test of a request, which stops at the
// first rule that fails and prints it. A loop runs i over 0 .. args.num - 1.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

namespace algutils {

namespace rule_tree {

template <typename Args>
struct Rule {
  enum Kind { kCheck, kIf, kLoop };
  Kind kind;
  const char* text;                            // the rule or the if-condition
  bool (*test)(const Args& args, uint32_t i);  // holds / condition true
  std::vector<Rule> body;                      // of an if or a loop
};

template <typename Args>
Rule<Args> Check(const char* text, bool (*test)(const Args&, uint32_t)) {
  return {Rule<Args>::kCheck, text, test, {}};
}
template <typename Args>
Rule<Args> If(const char* text, bool (*test)(const Args&, uint32_t), std::vector<Rule<Args>> body) {
  return {Rule<Args>::kIf, text, test, std::move(body)};
}
template <typename Args>
Rule<Args> Loop(std::vector<Rule<Args>> body) {
  return {Rule<Args>::kLoop, nullptr, nullptr, std::move(body)};
}

template <typename Args>
void Describe(const std::vector<Rule<Args>>& rules, int level, std::string* text) {
  const std::string indent(static_cast<size_t>(4 * level), ' ');
  for (const Rule<Args>& rule : rules) {
    *text += indent;
    switch (rule.kind) {
      case Rule<Args>::kCheck:
        *text += rule.text;
        *text += "\n";
        break;
      case Rule<Args>::kIf:
        *text += "if ";
        *text += rule.text;
        *text += ":\n";
        Describe(rule.body, level + 1, text);
        break;
      case Rule<Args>::kLoop:
        *text += "for ";
        *text += "i";
        *text += " in range(";
        *text += "num";
        *text += "):\n";
        Describe(rule.body, level + 1, text);
        break;
    }
  }
}

// The text of the first rule that fails, or null.
template <typename Args>
const char* FirstFailure(const std::vector<Rule<Args>>& rules, const Args& args, uint32_t i) {
  for (const Rule<Args>& rule : rules) {
    const char* failed = nullptr;
    switch (rule.kind) {
      case Rule<Args>::kCheck:
        if (!rule.test(args, i)) failed = rule.text;
        break;
      case Rule<Args>::kIf:
        if (rule.test(args, i)) failed = FirstFailure(rule.body, args, i);
        break;
      case Rule<Args>::kLoop:
        for (uint32_t k = 0; k < args.num && failed == nullptr; ++k)
          failed = FirstFailure(rule.body, args, k);
        break;
    }
    if (failed != nullptr) return failed;
  }
  return nullptr;
}

template <typename Args>
int Run(const std::vector<Rule<Args>>& rules, std::string* text, int describe, const Args& args) {
  if (describe != 0) {
    if (text != nullptr) Describe(rules, 0, text);
    return 0;
  }
  const char* failed = FirstFailure(rules, args, 0);
  if (failed == nullptr) return 0;
  printf("Check: %s\n", failed);
  return -2;
}

}  // namespace rule_tree

}  // namespace algutils
