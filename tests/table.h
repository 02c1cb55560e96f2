// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_TABLE_H
#define PLOUGHDRAW_TESTS_TABLE_H

#include <string>

#include <gtest/gtest.h>

// Names each case of a table after the name its row gives, so that a
// failure, ctest -R and --gtest_filter all say Table/Arguments.DrawOrRefuse/three.
template <typename Row>
std::string
row_name(const testing::TestParamInfo<Row> &info)
{
	return info.param.name;
}

#endif
