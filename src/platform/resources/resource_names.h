#pragma once

// Types and names of the resources the program looks up. Names compare without regard to case.
namespace platform::resources {

inline constexpr char kJsonType[] = "JSON";
inline constexpr char kSettingsName[] = "SETTINGS.JSON";
// Screens are "screen." + screen name + ".json", of the JSON type.
inline constexpr char kScreenPrefix[] = "screen.";
inline constexpr char kScreenSuffix[] = ".json";

inline constexpr char kStringsType[] = "STRINGS";
inline constexpr char kStringsName[] = "STRINGS.BIN";

// The two error catalogues, named as the catalogues name themselves.
inline constexpr char kErrorCatalogueType[] = "ERRORS";
inline constexpr char kAgentCatalogueName[] = "AGT";
inline constexpr char kSetupCatalogueName[] = "BTS";

// Images are named by their file name in upper case, "BTN_CHK_BOX.PNG".
inline constexpr char kPngType[] = "PNG";

inline constexpr char kFontType[] = "FONT";
inline constexpr char kFontName[] = "ZelvarnReg.ttf";

}  // namespace platform::resources
