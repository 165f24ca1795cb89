// How pkgindex-check joins the folder the user gave to the paths it shows.
#include <gtest/gtest.h>

#include "check/display.h"

namespace pkgindex::check {
namespace {

TEST(CheckDisplay, ShownPathsJoinTheFolderWithoutDoublingSlashes) {
    EXPECT_EQ(join_shown("", "packages/a"), "packages/a");
    EXPECT_EQ(join_shown("repo", "packages/a"), "repo/packages/a");
    EXPECT_EQ(join_shown("repo/", "packages/a"), "repo/packages/a");
    EXPECT_EQ(join_shown("/", "packages/a"), "/packages/a");
}

}  // namespace
}  // namespace pkgindex::check
