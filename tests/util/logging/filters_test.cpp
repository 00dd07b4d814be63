/*
 * Tests the three event filters. Each gives Neutral to let an event through and Deny to stop it.
 * One tests the level against a mask, one tests for an equal category, and one looks for a piece
 * of text in the sub-category.
 */
#include "util/logging/filters.h"

#include <gtest/gtest.h>

namespace qvutil {
namespace logimpl {
namespace {

LogEvent Event(int32_t level, int32_t category, std::wstring sub_category) {
  LogEvent e;
  e.m_nLevel = level;
  e.m_nCategory = category;
  e.m_strSubCategory = std::move(sub_category);
  return e;
}

// A level passes when it shares any bit with the mask. Mask 1 and level 9 (binary 1001) share bit
// 1, so level 9 passes. Level 0 or 256 shares no bit with 255, and mask -1, with all bits set,
// still denies level 0.
TEST(LevelMatchFilter, SharedBitLetsThrough) {
  struct Case {
    int32_t mask, level;
    FilterDecision expected;
  } cases[] = {
      {255, 1, Neutral}, {255, 16, Neutral}, {255, 128, Neutral}, {255, 0, Deny},
      {255, 256, Deny},  {0, 8, Deny},       {8, 8, Neutral},     {8, 1, Deny},
      {1, 9, Neutral},   {8, 9, Neutral},    {-1, 0, Deny},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CLevelMatchFilter(c.mask).Decide(Event(c.level, 2, L"")), c.expected)
        << c.mask << " " << c.level;
  }
}

TEST(CategoryMatchFilter, EqualCategoryOnly) {
  const CCategoryMatchFilter net(2);
  EXPECT_EQ(net.Decide(Event(1, 2, L"")), Neutral);
  for (int32_t other : {0, 1, 3, 4, 5, -1, 6}) EXPECT_EQ(net.Decide(Event(1, other, L"")), Deny);
}

// Case matters, and an empty text passes, as does an empty sub-category.
TEST(SubCategoryMatchFilter, CaseSensitiveContainment) {
  struct Case {
    const wchar_t* text;
    const wchar_t* sub_category;
    FilterDecision expected;
  } cases[] = {
      {L"Conn", L"CConnection", Neutral},
      {L"conn", L"CConnection", Deny},
      {L"CRecvProcess", L"CConnection", Deny},
      {L"", L"CConnection", Neutral},
      {L"Anything", L"", Neutral},
      {L"CConnectionX", L"CConnection", Deny},
      {L"CConnection", L"CConnection", Neutral},
      {L"tion", L"CConnection", Neutral},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CSubCategoryMatchFilter(c.text).Decide(Event(1, 2, c.sub_category)), c.expected)
        << c.text << " / " << c.sub_category;
  }
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
