#pragma once
// Registration of the built-in units with the component registry.
//
//   korvo::units::registerBuiltIns();             // once at start-up; later calls do nothing
//   Graph graph;
//   graph.addNode(MatrixMixer::componentDescription, &node);
//
// Each built-in is one entry of the table in BuiltInUnits.cpp.

namespace korvo::au {
class Registry;
} // namespace korvo::au

namespace korvo::units {

// Registers every built-in unit with `registry` (the process-wide one by
// default). Only the first call per registry registers; later calls do nothing.
void registerBuiltIns(au::Registry& registry);
void registerBuiltIns();

} // namespace korvo::units
