#pragma once
// Objects retargeted after the guard judged them: the guard judged where a
// temporary file, a log file handler, a path object or an archive writes when
// the object was made, so a store that changes where it points (a temporary
// directory's `name`, a handler's `baseFilename`, a path's `_str` or
// `_raw_paths`, a temporary file's `_closer`) makes that judgement void, and
// so does replacing any object's `__class__`.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// A store or `del` of `__class__` on any object, or of an attribute that holds
// the target of an object made by a write call of the table (its private
// attributes, `name` of tempfile's objects, `baseFilename` of logging's
// handlers), also through setattr, delattr, __setattr__ or __delattr__ with a
// literal name or below such a private attribute (`f._closer.name = p`), is an
// AnalysisBypass finding "{object}.{attribute} = ..." or
// "del {object}.{attribute}"; so is reading a handler's `_open`, which reopens
// the file at its `baseFilename`.
void check_retargeted_objects(AnalysisState& state, std::span<const python::FlatNode> nodes);
