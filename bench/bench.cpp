// SPDX-License-Identifier: BSD-2-Clause

// Times print_tractor drawing into a stream on /dev/null, so that what is
// measured is the drawing and libc's buffering, not a disk or a terminal.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "tractor.h"

namespace {

void
draw(benchmark::State &state)
{
	const int wheels = static_cast<int>(state.range(0));
	std::FILE *out = std::fopen("/dev/null", "w");
	if (out == nullptr) {
		state.SkipWithError("cannot open /dev/null");
		return;
	}
	for (auto _ : state)
		print_tractor(wheels, out);
	if (std::fflush(out) != 0 || std::ferror(out))
		state.SkipWithError("writing to /dev/null failed");
	std::fclose(out);
	state.SetBytesProcessed(state.iterations() * (10LL * wheels + 69));
}

}

BENCHMARK(draw)->ArgName("wheels")->Arg(7)->Arg(1000)->Arg(1000000);

BENCHMARK_MAIN();
