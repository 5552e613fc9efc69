#pragma once
// The symbols the window's presentation names, by their system names. The
// platform's SymbolIcons paints each of them; a view asks it by the same name.

#include <array>
#include <string_view>

namespace veltrane::direct::symbolName {

inline constexpr std::string_view minusCircle = "minus.circle";
inline constexpr std::string_view circle = "circle";
inline constexpr std::string_view circleDashed = "circle.dashed";
inline constexpr std::string_view exclamationmarkTriangle = "exclamationmark.triangle";
inline constexpr std::string_view xmarkOctagon = "xmark.octagon";
inline constexpr std::string_view checkmarkSeal = "checkmark.seal";
inline constexpr std::string_view stopCircle = "stop.circle";
inline constexpr std::string_view clockArrowCirclepath = "clock.arrow.circlepath";
inline constexpr std::string_view eye = "eye";
inline constexpr std::string_view photoBadgePlus = "photo.badge.plus";
inline constexpr std::string_view photoOnRectangle = "photo.on.rectangle";
inline constexpr std::string_view squareDashed = "square.dashed";
inline constexpr std::string_view line3HorizontalDecreaseCircle = "line.3.horizontal.decrease.circle";

// The settings window's tabs and its default-folder rows.
inline constexpr std::string_view gearshape = "gearshape";
inline constexpr std::string_view cpu = "cpu";
inline constexpr std::string_view handRaised = "hand.raised";
inline constexpr std::string_view arrowTriangle2Circlepath = "arrow.triangle.2.circlepath";
inline constexpr std::string_view infoCircle = "info.circle";
inline constexpr std::string_view folderBadgeGearshape = "folder.badge.gearshape";
inline constexpr std::string_view folderBadgeQuestionmark = "folder.badge.questionmark";
inline constexpr std::string_view externaldriveBadgeXmark = "externaldrive.badge.xmark";

// The sidebar's workflows and sources, and the window's toolbar.
inline constexpr std::string_view wandAndStars = "wand.and.stars";
inline constexpr std::string_view rectangle3Group = "rectangle.3.group";
inline constexpr std::string_view bag = "bag";
inline constexpr std::string_view globe = "globe";
inline constexpr std::string_view tag = "tag";
inline constexpr std::string_view hourglass = "hourglass";
inline constexpr std::string_view photo = "photo";
inline constexpr std::string_view squareAndArrowDown = "square.and.arrow.down";
inline constexpr std::string_view sidebarRight = "sidebar.right";

// The metadata panel's outcome lines and its content-credentials note.
inline constexpr std::string_view checkmark = "checkmark";
inline constexpr std::string_view checkmarkShield = "checkmark.shield";

// Every name above; a test paints each one.
inline constexpr std::array<std::string_view, 32> all{
    minusCircle,
    circle,
    circleDashed,
    exclamationmarkTriangle,
    xmarkOctagon,
    checkmarkSeal,
    stopCircle,
    clockArrowCirclepath,
    eye,
    photoBadgePlus,
    photoOnRectangle,
    squareDashed,
    line3HorizontalDecreaseCircle,
    gearshape,
    cpu,
    handRaised,
    arrowTriangle2Circlepath,
    infoCircle,
    folderBadgeGearshape,
    folderBadgeQuestionmark,
    externaldriveBadgeXmark,
    wandAndStars,
    rectangle3Group,
    bag,
    globe,
    tag,
    hourglass,
    photo,
    squareAndArrowDown,
    sidebarRight,
    checkmark,
    checkmarkShield,
};

} // namespace veltrane::direct::symbolName
