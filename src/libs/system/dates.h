// The system library's date and clock texts and the comparison of date texts. The functions take a broken-down
// local time, so the commands read the clock once and everything else works on fixed fields. Nothing here knows
// the VM stack.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// GetDateNum's fields.
inline constexpr int kQzDateYear = 0;
inline constexpr int kQzDateMonth = 1;
inline constexpr int kQzDateDay = 2;
inline constexpr int kQzDateTime = 3;

// The month names of date texts, "Jan" to "Dec".
extern const char* const kQzMonthNames[12];

// "DD-Mon-YYYY HH:MM:SS": two-digit day, month name, the full year, hours, minutes, seconds (for example
// "17-Dec-2026 10:35:00"). Any year prints whole, so years before 2000 and after 2099 stay right.
std::string FormatDateTime(const std::tm& time);
// "HH:MM:SS", or "HH:MM" without seconds.
std::string FormatClockTime(const std::tm& time, bool withSeconds);
// DATEYEAR: the full year; DATEMONTH: 1-12; DATEDAY: 1-31; DATETIME: the number HHMMSS; any other type 0.
double DateNumber(const std::tm& time, int type);

// Compares two date texts of the form FormatDateTime writes (20 characters), or with dateOnly only their date part
// (11 characters, "DD-Mon-YYYY"). The month name is matched ignoring case. Result: 1 when `a` is later, 2 when `b`
// is later, 0 when they are equal; kErrInvalidDateFormat (result untouched) for a text of another length or
// without a month name.
int CompareDateTexts(std::string_view a, std::string_view b, bool dateOnly, int* result);
