// How fast the URL parser reads the addresses the shell meets: the product origin and its
// routes, hrefs resolved against the product origin, deep links, the local shell page,
// embed hosts and the occasional internationalised host. The baseline copies the same
// inputs into fresh strings, so each figure reads as a ratio to the cheapest pass over
// the same bytes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/url/url.hpp"

namespace {

const std::vector<std::string>& absolute_inputs() {
  static const std::vector<std::string> inputs = {
      "https://noxa.example/",
      "https://noxa.example/tickets/42?tab=open#top",
      "https://app.noxa.example/inbox/threads/9f1c2a?filter=unread&page=2",
      "https://noxa.example:443/settings/notifications",
      "noxa://tickets/7",
      "noxa-asset://localhost/index.html",
      "http://noxa-asset.localhost/index.html",
      "https://checkout.payments.example/pay/cs_live_a1b2c3#fid=1",
      "https://www.video-embed.example/embed/dQw4w9WgXcQ?autoplay=0",
      "mailto:support@noxa.example",
      "about:blank",
      "blob:https://noxa.example/5b2f6c1e-3d4a-4e8b-9c0d-1a2b3c4d5e6f",
      "https://b\xC3\xBC"
      "cher.example/caf\xC3\xA9?q=\xE2\x9C\x93",
      "http://192.168.0.10:8080/health",
      "http://[2001:db8::1]/",
      "https://noxa.example/a/b/../c/./d%2e%2E/e?x=%20y",
  };
  return inputs;
}

const std::vector<std::string>& relative_inputs() {
  static const std::vector<std::string> inputs = {
      "/",
      "/tickets",
      "/tickets/42?tab=open#top",
      "/inbox/threads/9f1c2a?filter=unread",
      "?page=3",
      "#comment-12",
      "../settings",
      "/calls/ring?caller=Ada%20L.",
  };
  return inputs;
}

void copy_baseline(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& input : absolute_inputs()) {
      std::string copy(input);
      benchmark::DoNotOptimize(copy.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(absolute_inputs().size()));
}
BENCHMARK(copy_baseline);

void parse_absolute_mix(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& input : absolute_inputs()) benchmark::DoNotOptimize(noxa::url::parse(input));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(absolute_inputs().size()));
}
BENCHMARK(parse_absolute_mix);

void parse_relative_against_product_origin(benchmark::State& state) {
  const auto base = noxa::url::parse("https://noxa.example");
  for (auto _ : state) {
    for (const auto& input : relative_inputs()) {
      benchmark::DoNotOptimize(noxa::url::parse(input, &*base));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(relative_inputs().size()));
}
BENCHMARK(parse_relative_against_product_origin);

void parse_and_serialise_origin(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& input : absolute_inputs()) {
      const auto url = noxa::url::parse(input);
      if (url) benchmark::DoNotOptimize(url->origin());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(absolute_inputs().size()));
}
BENCHMARK(parse_and_serialise_origin);

void parse_internationalised_host(benchmark::State& state) {
  const std::string input = "https://\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82.example/path";
  for (auto _ : state) benchmark::DoNotOptimize(noxa::url::parse(input));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parse_internationalised_host);

}  // namespace

BENCHMARK_MAIN();
