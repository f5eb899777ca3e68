// Which sample loop the process runs: the fastest the machine has, unless
// KORVO_CHIP_PATH names another one it can run. Chosen once, on first use.
#include "fm_block.h"

#include <cstdlib>
#include <cstring>

namespace {

#if FM_X86
bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

const FmKernels* choose() {
  const char* asked = std::getenv("KORVO_CHIP_PATH");
  const auto named = [asked](const char* name) {
    return asked != nullptr && std::strcmp(asked, name) == 0;
  };
  if (named("scalar")) return &fmScalarKernels;
#if FM_X86
  if (named("sse2") || !hasAvx2()) return &fmSse2Kernels;
  return &fmAvx2Kernels;
#else
  return &fmScalarKernels;
#endif
}

}  // namespace

const FmKernels& fmKernels() {
  static const FmKernels* const kernels = choose();
  return *kernels;
}

const char* fmChipPathName() { return fmKernels().name; }
