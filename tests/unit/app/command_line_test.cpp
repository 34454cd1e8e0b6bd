/*
 * Pins how the argument list is turned into one action, and which words the help text must
 * contain.
 */
#include "app/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace korvanta {
namespace {

using ::testing::HasSubstr;

// Matching is exact and starts after the first argument: "--versions" is no flag, and a lone
// "--version" sits in the program name's place. With "--integrate --version" the earlier flag
// wins. "--minimized" picks no one-shot action, so a "--help" after it still counts.
TEST(CommandLine, TheFirstOneShotFlagDecidesAndEverythingElseRunsTheShell) {
  struct Case {
    std::vector<const char*> args;
    CommandLineAction action;
  };
  const Case cases[] = {
      {{"korvanta-desktop"}, CommandLineAction::Run},
      {{"korvanta-desktop", "--minimized"}, CommandLineAction::Run},
      {{"korvanta-desktop", "korvanta://dashboard/instances"}, CommandLineAction::Run},
      {{"korvanta-desktop", "--versions", "--integrated"}, CommandLineAction::Run},
      {{"--version"}, CommandLineAction::Run},  // the program name is no flag
      {{"korvanta-desktop", "--version"}, CommandLineAction::PrintVersion},
      {{"korvanta-desktop", "--minimized", "--help"}, CommandLineAction::PrintHelp},
      {{"korvanta-desktop", "-h"}, CommandLineAction::PrintHelp},
      {{"korvanta-desktop", "--integrate", "--version"}, CommandLineAction::Integrate},
      {{"korvanta-desktop", "--remove-integration"}, CommandLineAction::RemoveIntegration},
      {{"korvanta-desktop", "--doctor"}, CommandLineAction::Doctor},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_line_action(c.args), c.action) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, HelpListsEveryFlagAndTheLinkScheme) {
  const auto help = help_text("korvanta-desktop", "Korvanta", "korvanta");
  // The last entry is the link form for the scheme "korvanta", not a flag. Substrings are
  // compared, so the layout of the help may change freely.
  for (const char* flag : {"--minimized", "--integrate", "--remove-integration", "--doctor", "--version",
                           "--help", "korvanta://LINK"}) {
    EXPECT_THAT(help, HasSubstr(flag));
  }
}

}  // namespace
}  // namespace korvanta
