// The walk's decisions on machines drawn at random, against where their
// bytes truly lie (storage_model.h): no copy allowed that could change the
// source, and no copy refused where the facts recorded show that no byte is
// shared. A refusal where the facts fall short of showing it is counted and
// printed, not failed. BRIMUL_MODEL_SEED picks the first machine,
// BRIMUL_MODEL_MACHINES how many are drawn at most, BRIMUL_MODEL_SECONDS how
// long each of the two searches may draw (DEVELOPING.md): an emulated or
// sanitized build draws fewer in that time.
#include "storage_model.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "recorded_machine.h"
#include "shrink_machine.h"

namespace {

std::uint64_t Setting(const char* name, std::uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::stoull(value) : otherwise;
}

// Whether the facts recorded fall short of showing where the bytes of the
// one or the other lie, or which devices a file system that names none of
// them keeps the one on.
bool FactsShort(const ModelMachine::Name& one, const ModelMachine::Name& other) {
  const auto holds_unnamed = [](const ModelMachine::Name& named) { return named.device || named.may_be_image; };
  return one.facts_short || other.facts_short || (one.on_unnamed_devices && holds_unnamed(other)) ||
         (other.on_unnamed_devices && holds_unnamed(one));
}

struct Counts {
  int pairs = 0;
  int allowed_changing_the_source = 0;
  int refused_needlessly = 0;
  int refused_facts_short = 0;
};

// A machine the walk judged wrongly, kept where a person can make it a
// fixture of tests/machines; a copy allowed that changes the source, also
// cut down to what that decision rests on (shrink_machine.h).
void Keep(const ModelMachine& machine, std::uint64_t seed, bool as_root, const ModelMachine::Name& source,
          const ModelMachine::Name& destination, bool refused) {
  const std::string stem = "storage_model_" + std::to_string(seed) + (as_root ? "_root" : "_user");
  const std::string heading = "# seed " + std::to_string(seed) + (as_root ? " as root" : " as an ordinary user") +
                              ": " + source.name + " to " + destination.name + (refused ? " refused" : " allowed") +
                              "\n";
  std::ofstream(stem + ".machine") << heading << machine.recorded;
  std::string kept = stem + ".machine";
  if (!refused) {
    std::ofstream(stem + ".cut.machine") << heading << ShrunkMachine(machine.recorded, source.name, destination.name);
    kept += " and, cut down, in " + stem + ".cut.machine";
  }
  ADD_FAILURE() << "seed " << seed << (as_root ? " (root)" : " (user)") << ": " << source.name << " to "
                << destination.name
                << (refused ? " is refused, though no byte is shared" : " is allowed, though it changes the source")
                << "; the machine is in " << kept;
}

TEST(StorageModel, NoCopyChangesTheSourceAndNoneIsRefusedWhereTheFactsShowItSafe) {
  const std::uint64_t first = Setting("BRIMUL_MODEL_SEED", 1);
  const std::uint64_t machines = Setting("BRIMUL_MODEL_MACHINES", 400);
  const std::chrono::seconds bound(Setting("BRIMUL_MODEL_SECONDS", 5));
  constexpr int PairsEach = 40;
  for (const bool as_root : {false, true}) {
    Counts counts;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t seed = first;
    for (; seed < first + machines && std::chrono::steady_clock::now() - start < bound; ++seed) {
      const ModelMachine machine = RandomMachine(seed, as_root);
      RecordedMachine recorded(machine.recorded, "machine " + std::to_string(seed));
      std::mt19937_64 pick(seed);
      std::uniform_int_distribution<std::size_t> any(0, machine.names.size() - 1);
      for (int pair = 0; pair < PairsEach; ++pair) {
        const ModelMachine::Name& source = machine.names[any(pick)];
        const ModelMachine::Name& destination = machine.names[any(pick)];
        if (!source.exists || source.name == destination.name) continue;
        ++counts.pairs;
        const bool changes = Changes(destination, source);
        const bool refused = RefusedOn(recorded, source.name, destination.name);
        if (changes && !refused) {
          if (++counts.allowed_changing_the_source <= 3) Keep(machine, seed, as_root, source, destination, refused);
        } else if (!changes && refused && !FactsShort(source, destination)) {
          if (++counts.refused_needlessly <= 3) Keep(machine, seed, as_root, source, destination, refused);
        } else if (!changes && refused) {
          ++counts.refused_facts_short;
        }
      }
    }
    std::cout << (as_root ? "as root: " : "as an ordinary user: ") << seed - first << " machines from seed " << first
              << " (at most " << machines << ", for at most " << bound.count() << " s)"
              << ", " << counts.pairs << " pairs: " << counts.allowed_changing_the_source
              << " allowed that change the source, " << counts.refused_needlessly << " refused needlessly, "
              << counts.refused_facts_short << " refused where the facts fall short\n";
    EXPECT_EQ(counts.allowed_changing_the_source, 0);
    EXPECT_EQ(counts.refused_needlessly, 0);
  }
}

}  // namespace
