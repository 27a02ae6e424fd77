#pragma once

// Names, version and addresses of the recorder, kept in one place.
namespace appinfo {

inline constexpr const char* kMaker = "Quendrix";
inline constexpr const char* kProduct = "Zorvik";
inline constexpr const char* kTitle = "Quendrix Zorvik";
inline constexpr const char* kVersion = "0.92b";
inline constexpr int kBuild = 1065;
// Opened by the "Index" entry of the help list.
inline constexpr const char* kWebPage = "https://www.quendrix.example/zorvik/";

}  // namespace appinfo
