// The first lookup's work (opening the resource archive beside the program, reading and
// checking the catalogue) and the lookups after it.
#include <benchmark/benchmark.h>

#include <memory>

#include "file/dir.h"
#include "product/core/common/catalogue.h"
#include "product/core/common/language.h"
#include "product/core/common/message.h"
#include "product/core/common/module_path.h"
#include "product/core/common/resource.h"

namespace {

// What the first lookup of a process does, short of making the image current.
void BM_CatalogueLoad(benchmark::State& state) {
  const std::u16string path = Common::GetModulePathWide();
  for (auto _ : state) {
    std::unique_ptr<i_dir> archive(Common::OpenResourceArchive(path.c_str()));
    if (!archive) {
      state.SkipWithError("no resource archive beside the program");
      return;
    }
    uint32_t size = 0;
    auto data = Common::ReadLocalizedFile(archive.get(), "schedule.msg", &size);
    auto image = Common::detail::CheckCatalogueImage(data.get(), size);
    benchmark::DoNotOptimize(image.get());
  }
}
BENCHMARK(BM_CatalogueLoad);

void BM_LookupAfterLoad(benchmark::State& state) {
  if (Common::LookupMessage(0) == nullptr) {
    state.SkipWithError("no catalogue");
    return;
  }
  Common::MessageId id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Common::LookupMessage(id));
    id = id == 302 ? 0 : id + 1;
  }
}
BENCHMARK(BM_LookupAfterLoad);

}  // namespace
