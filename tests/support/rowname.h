// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Names a TEST_P case after its row's `name` field.
struct RowName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

}  // namespace testsupport
