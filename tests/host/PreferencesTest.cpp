/*
 * Tests the free functions that store and read settings in a JSON object. Keys are lowercased when
 * stored and matched without regard to case when read. The typed readers give their default only
 * when the key is absent.
 */
#include <gtest/gtest.h>

#include "host/config/OrvanePreferences.h"

namespace {

struct ReadingCase {
  nlohmann::json stored;  // null: nothing stored
  bool boolWithDefaultYes;
  double floatWithDefault5;
};

class SettingReadings : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(SettingReadings, AbsentGivesTheDefaultUnreadableGivesZero) {
  nlohmann::json settings = nlohmann::json::object();
  // Stored under a mixed-case key, then read with two other casings.
  if (!GetParam().stored.is_null()) setOrvaneSetting(settings, GetParam().stored, "SomeKey");
  EXPECT_EQ(orvaneBoolSettingForKey(settings, "somekey", true), GetParam().boolWithDefaultYes);
  EXPECT_DOUBLE_EQ(orvaneFloatSettingForKey(settings, "SOMEKEY", 5), GetParam().floatWithDefault5);
}

// A present value never gives the default. 'yes' and '2.5px' read as true and '2.5px' as 2.5,
// while '', '0', 'false' and an array read as false and 0. Only the absent key gives true and 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingReadings,
    ::testing::Values(ReadingCase{nullptr, true, 5}, ReadingCase{"false", false, 0},
                      ReadingCase{"true", true, 0}, ReadingCase{"yes", true, 0},
                      ReadingCase{"0", false, 0}, ReadingCase{"2.5px", true, 2.5},
                      ReadingCase{"", false, 0}, ReadingCase{nlohmann::json::array(), false, 0},
                      ReadingCase{3, true, 3}));

TEST(Settings, LookupsIgnoreCase) {
  nlohmann::json settings = nlohmann::json::object();
  setOrvaneSetting(settings, "cloud", "BackupWebStorage");
  EXPECT_EQ(settings, nlohmann::json({{"backupwebstorage", "cloud"}}));
  EXPECT_EQ(orvaneSettingForKey(settings, "BACKUPwebStorage"), nlohmann::json("cloud"));
  // A missing key, or settings that are not an object, give an empty result.
  EXPECT_FALSE(orvaneSettingForKey(settings, "missing"));
  EXPECT_FALSE(orvaneSettingForKey(nlohmann::json::array(), "missing"));
}

}  // namespace
