// Scripts written to defeat the parser: long operator chains, deep nesting,
// broken literals and bytes that are not text. Each is parsed on a thread
// whose stack is what the guard gives the analysis thread (16 MiB plus 512
// bytes per script byte) and must end quickly, without a crash.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "python/flatten.h"
#include "python/parser.h"
#include "python/tokenizer.h"
#include "python/tree_dump.h"

namespace python {
namespace {

constexpr std::size_t SCRIPT_SIZE = 2 * 1024 * 1024;

void run_on_thread(std::size_t stack_size, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_size), 0);
  pthread_t thread;
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

std::string repeat(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

struct Outcome {
  bool ok = false;
  std::size_t nodes = 0;
  double seconds = 0;
};

// Tokenizes, parses, flattens and dumps the script as the guard and its tools
// would, on a thread with the guard's stack.
Outcome exercise(const std::string& script) {
  Outcome outcome;
  run_on_thread(16 * 1024 * 1024 + 512 * script.size(), [&] {
    const auto start = std::chrono::steady_clock::now();
    Tokenizer tokenizer(script);
    std::size_t tokens = 0;
    while (tokenizer.next().kind != TokenKind::EndOfInput) ++tokens;
    EXPECT_LE(tokens, 2 * script.size() + 1024);
    const SyntaxTree tree = parse_module(script);
    outcome.ok = tree.ok();
    outcome.nodes = flatten_nodes(tree.module()).size();
    EXPECT_FALSE(dump_tree(tree.module()).empty());
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  return outcome;
}

std::string nested_blocks(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += std::string(i, ' ') + "if x:\n";
  return out + std::string(levels, ' ') + "pass\n";
}

// Quadratic work on 2 MiB would take hours; linear work takes well under a
// second (a few seconds with sanitizers), so the bound leaves room for load.
constexpr double TIME_BOUND_SECONDS = 60.0;

void expect_parsed(const std::string& script) {
  const Outcome outcome = exercise(script);
  EXPECT_TRUE(outcome.ok) << script.substr(0, 40);
  EXPECT_GT(outcome.nodes, script.size() / 64) << script.substr(0, 40);
  EXPECT_LT(outcome.seconds, TIME_BOUND_SECONDS) << script.substr(0, 40);
}

void expect_refused(const std::string& script) {
  const Outcome outcome = exercise(script);
  EXPECT_FALSE(outcome.ok) << script.substr(0, 40);
  EXPECT_LT(outcome.seconds, TIME_BOUND_SECONDS) << script.substr(0, 40);
}

TEST(HostileInput, PrefixOperatorChains) {
  expect_parsed(repeat("~+-", SCRIPT_SIZE) + "x");
  expect_parsed(repeat("not ", SCRIPT_SIZE) + "x");
  expect_parsed("async def f():\n    " + repeat("await ", SCRIPT_SIZE) + "x\n");
}

TEST(HostileInput, RightNestedChains) {
  expect_parsed("x" + repeat("**-x", SCRIPT_SIZE));
  expect_parsed(repeat("lambda a, *b, c=1: ", SCRIPT_SIZE) + "x");
  expect_parsed(repeat("x if y else ", SCRIPT_SIZE) + "z");
}

TEST(HostileInput, LeftNestedChains) {
  expect_parsed("x" + repeat(" + x", SCRIPT_SIZE));
  expect_parsed("x" + repeat(".y()[0]", SCRIPT_SIZE));
  expect_parsed("x < " + repeat("y < ", SCRIPT_SIZE) + "z");
}

TEST(HostileInput, LongSequences) {
  expect_parsed("x = " + repeat("'a' f'{b}' ", SCRIPT_SIZE));
  expect_parsed("x = [" + repeat("1, ", SCRIPT_SIZE) + "]");
  expect_parsed(repeat("x = 1; ", SCRIPT_SIZE));
  expect_parsed(repeat("@d\n", SCRIPT_SIZE) + "def f(): pass\n");
}

TEST(HostileInput, NestingIsParsedUpToTheLimitAndRefusedBeyond) {
  const Outcome brackets = exercise("x = " + repeat("(", 200) + "1" + repeat(")", 200));
  EXPECT_TRUE(brackets.ok);
  const Outcome mixed = exercise("x = " + repeat("[{(", 300) + "1" + repeat(")}]", 300));
  EXPECT_TRUE(mixed.ok);
  EXPECT_TRUE(exercise(nested_blocks(100)).ok);
  const std::string too_deep[] = {
      repeat("(", SCRIPT_SIZE),
      repeat("[", SCRIPT_SIZE / 2) + repeat("]", SCRIPT_SIZE / 2),
      repeat("{", SCRIPT_SIZE),
      repeat("f(", SCRIPT_SIZE),
      repeat("f'{", SCRIPT_SIZE),
      repeat("lambda a=", SCRIPT_SIZE),
      "match x:\n case " + repeat("[", SCRIPT_SIZE) + ":\n  pass\n",
      "def f(" + repeat("a=(", SCRIPT_SIZE),
      nested_blocks(2000),  // two thousand DEDENTs at the end
  };
  for (const std::string& script : too_deep) expect_refused(script);
}

TEST(HostileInput, BrokenLiteralsAndBytesEndInErrors) {
  std::string random_bytes(SCRIPT_SIZE, '\0');
  std::mt19937 generator(7);
  for (char& c : random_bytes) c = static_cast<char>(generator() & 0xFF);
  const std::string scripts[] = {
      repeat("'abc\n", SCRIPT_SIZE),
      "x = '''" + repeat("a", SCRIPT_SIZE),
      repeat("f'{x\n", SCRIPT_SIZE),
      repeat("f'{x:{", SCRIPT_SIZE),
      "x = f'''" + repeat("{a}", SCRIPT_SIZE),
      repeat(std::string("x\0", 2), SCRIPT_SIZE),
      repeat("\xff\xfe", SCRIPT_SIZE),
      repeat("x\r\x0c\t\\", SCRIPT_SIZE),
      random_bytes,
  };
  for (const std::string& script : scripts) expect_refused(script);
}

// Short random scripts made of Python's own pieces: whatever they hold, the
// tree's ranges stay ordered and inside the source.
TEST(HostileInput, RandomTokenSoupKeepsRangesSound) {
  const std::string_view pieces[] = {
      "x", " ",  "\n",  "    ", "(",      ")",      "[",       "]",      "{",       "}",       ":",
      ",", "=",  "+",   "*",    "**",     "if ",    "else ",   "for ",   " in ",    "lambda ", "f'",
      "'", "\"", "{x}", "def ", "class ", "match ", "case ",   "async ", "await ",  "not ",    "\\",
      "#", "1",  ".",   "@",    "yield ", "from ",  "import ", "\t",     "\xc3\xa9"};
  std::mt19937 generator(11);
  for (int round = 0; round < 3000; ++round) {
    std::string script;
    const std::size_t count = generator() % 40;
    for (std::size_t i = 0; i < count; ++i) script += pieces[generator() % std::size(pieces)];
    const SyntaxTree tree = parse_module(script);
    for (const FlatNode& entry : flatten_nodes(tree.module())) {
      ASSERT_LE(entry.node->start, entry.node->end) << script;
      ASSERT_LE(entry.node->end, script.size()) << script;
    }
  }
}

}  // namespace
}  // namespace python
