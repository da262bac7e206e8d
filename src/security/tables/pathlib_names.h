#pragma once
// The names of pathlib's path classes and their members, which both the
// classification of names and the write-call table read.
#include <optional>
#include <span>
#include <string_view>

// The member part of "pathlib.<class>.<member>" (possibly empty or dotted).
std::optional<std::string_view> split_pathlib_member(std::string_view name);

// "pathlib." followed by exactly one pathlib class.
bool is_pathlib_class(std::string_view name);

// pathlib's path classes, the names `from pathlib import *` binds that the
// guard reads.
std::span<const std::string_view> pathlib_class_names();
