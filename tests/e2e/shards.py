"""Lists the end-to-end CTest tests: one per test class, and a class with many tests split
into shards of a few, so that CTest can run them side by side. Each bench has its own
display, buses, network namespace and run directory, so shards never share a desktop.

Tests marked `@floods` (noxabench.testcase) are sharded apart from the others, and their
shards are named `<class>.floods.<n>`.

Prints one line per CTest test: its name, a tab, then the unittest names it runs
(module.Class or module.Class.test_method, space-separated). Read at configure time."""

import ast
import os
import sys

# A class with more tests than this is split; each shard then brings up a bench of its own,
# which costs a few seconds.
SHARD_SIZE = 4


# What a test class derives from, directly or through a class of the same file.
TEST_CASE_BASES = {"BenchTestCase", "TestCase"}


def base_names(node):
    for base in node.bases:
        if isinstance(base, ast.Name):
            yield base.id
        elif isinstance(base, ast.Attribute):
            yield base.attr


def marked_floods(function):
    return any((isinstance(decorator, ast.Name) and decorator.id == "floods")
               or (isinstance(decorator, ast.Attribute) and decorator.attr == "floods")
               for decorator in function.decorator_list)


def test_classes(path):
    """The file's test classes that have tests, their own or those of a class of the same
    file they derive from or mix in (a dark desktop's run of the light desktop's tests, say).
    A mix-in that is no test class by itself is not run on its own. Answers (class name,
    tests, the names of those that flood)."""
    tree = ast.parse(open(path, encoding="utf-8").read(), path)
    found = {}
    flooding = set()
    test_cases = set(TEST_CASE_BASES)
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        tests = []
        for base in base_names(node):
            tests += [test for test in found.get(base, []) if test not in tests]
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and item.name.startswith("test_") and item.name not in tests:
                tests.append(item.name)
                if marked_floods(item):
                    flooding.add(item.name)
        found[node.name] = tests
        if any(base in test_cases for base in base_names(node)):
            test_cases.add(node.name)
            if tests:
                yield node.name, tests, [test for test in tests if test in flooding]


def shards_of(base, module, class_name, tests):
    """(name, unittest names) for each shard of `tests`, under the CTest name `base`."""
    if len(tests) <= SHARD_SIZE:
        return [(base, " ".join(f"{module}.{class_name}.{test}" for test in tests))]
    count = (len(tests) + SHARD_SIZE - 1) // SHARD_SIZE
    # Every count-th test, so that each shard gets a share of the long ones that sit
    # together in the file.
    return [(f"{base}.{shard + 1}", " ".join(f"{module}.{class_name}.{test}" for test in tests[shard::count]))
            for shard in range(count)]


def main(directory):
    for name in sorted(os.listdir(directory)):
        if not (name.startswith("test_") and name.endswith(".py")):
            continue
        module = name[:-3]
        subject = module[len("test_"):]
        classes = list(test_classes(os.path.join(directory, name)))
        for class_name, tests, flooding in classes:
            # A file with one class keeps its file's name.
            base = f"e2e.{subject}" if len(classes) == 1 else f"e2e.{subject}.{class_name}"
            if len(tests) <= SHARD_SIZE and not flooding:
                print(f"{base}\t{module}.{class_name}")
                continue
            calm = [test for test in tests if test not in flooding]
            shards = shards_of(base, module, class_name, calm) if calm else []
            if flooding:
                shards += shards_of(f"{base}.floods", module, class_name, flooding)
            for name, names in shards:
                print(f"{name}\t{names}")


if __name__ == "__main__":
    main(sys.argv[1])
