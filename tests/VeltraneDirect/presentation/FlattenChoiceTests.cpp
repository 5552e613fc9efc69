/*
 * Checks the link between a stored flatten colour and the picker's choice in both directions: a
 * table of colours is read into choices, then each listed choice is turned into its colour and
 * read back. Reading is by exact equality, so grey and near-white count as none.
 */
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/FlattenChoice.h"

using namespace veltrane;
using namespace veltrane::direct;

TEST(FlattenChoice, ReadsOnlyExactWhiteAndBlackAndStoresTheirColours)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Negative zero compares equal to zero, so it still reads as black. NaN equals nothing, itself
    // included, so it falls to none.
    const std::vector<std::pair<std::optional<RGBColour>, FlattenChoice>> cases{
        {std::nullopt, FlattenChoice::none},
        {RGBColour{1, 1, 1}, FlattenChoice::white},
        {RGBColour{0, 0, 0}, FlattenChoice::black},
        {RGBColour{-0.0, 0, -0.0}, FlattenChoice::black},
        {RGBColour{0.5, 0.5, 0.5}, FlattenChoice::none},
        {RGBColour{1, 1, 0.999999}, FlattenChoice::none},
        {RGBColour{0, 0, 1}, FlattenChoice::none},
        {RGBColour{nan, nan, nan}, FlattenChoice::none},
    };
    for (const auto& [colour, choice] : cases)
        EXPECT_EQ(flattenChoice(colour), choice) << rawValue(choice);
    for (const FlattenChoice choice : allFlattenChoices())
        EXPECT_EQ(flattenChoice(flattenBackground(choice)), choice) << rawValue(choice);
    EXPECT_EQ(flattenBackground(FlattenChoice::none), std::nullopt);
}
