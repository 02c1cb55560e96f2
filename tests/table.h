// SPDX-License-Identifier: BSD-2-Clause

#ifndef PLOUGHDRAW_TESTS_TABLE_H
#define PLOUGHDRAW_TESTS_TABLE_H

#include <string>

#include <gtest/gtest.h>

// Names each case of a table after the name its row gives, so that a
// failure, ctest -R and --gtest_filter all say Table/Arguments.DrawOrRefuse/three.
// Each row type still has a PrintTo of its own, which prints that name
// where a failure gives the parameter: gtest finds it only beside the type,
// and without it prints the row's bytes, pointers and all.
template <typename Row>
std::string
row_name(const testing::TestParamInfo<Row> &info)
{
	return info.param.name;
}

#endif
