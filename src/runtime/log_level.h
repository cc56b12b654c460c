#pragma once
// The levels of a log message. A header of their own, so the event log can
// map them to priorities without including the logging facility that owns
// it: the dependency runs from log_manager to event_log only.

enum LogLevel { Info = 0, Warning = 1, Result = 2, Error = 3, Unexpected = 4, Crash = 5 };
