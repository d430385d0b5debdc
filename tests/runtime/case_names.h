// Readable names for table-driven cases: "<index>_<label with every other character as '_'>", cut to 40.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseNamer {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name = std::to_string(info.index);
    std::string label = Label(info.param);
    if (!label.empty()) name += "_";
    for (char c : label.substr(0, 40)) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      name += ok ? c : '_';
    }
    return name;
  }
};
