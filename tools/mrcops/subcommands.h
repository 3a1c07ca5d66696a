// Each subcommand registers itself on the application: its options, its
// help and the function that runs it.
#pragma once

#include <CLI/CLI.hpp>

namespace mrcops {

void addInfo(CLI::App& app);
void addHeader(CLI::App& app);
void addPaste(CLI::App& app);
void addConvert(CLI::App& app);
void addResample(CLI::App& app);
void addArea(CLI::App& app);
void addFind(CLI::App& app);
void addCtf(CLI::App& app);
void addFit(CLI::App& app);
void addRandn(CLI::App& app);
void addPng(CLI::App& app);
void addToIp(CLI::App& app);
void addDemo(CLI::App& app);

}  // namespace mrcops
