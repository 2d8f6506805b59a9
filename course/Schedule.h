// The course: 54 rows, one for each value of CourseStep from 1 to 54, holding four procedures
// (rows 1-12, 13-24, 25-38 and 39-54), each ended by a close of the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo {

enum class RowKind {
  PlainScene,      // load the package, step + 1 (or step + 1, then load)
  MiniProcedure,   // load, step + 1, three-minute phase with phrases
  Pause,           // load the pause scene, step + 1, countdown of pause_seconds
  ProcedureClose,  // step + 2, then the program closes itself
  ReIssue,         // step + 1, then NextBtn again
  RestGate,        // 17 hours since the last run: load, step + 1; otherwise step - 3, NextBtn again
  CourseClose,     // the program closes itself, step unchanged
};

struct CourseRow {
  int32_t step;
  RowKind kind;
  std::u16string_view package;  // empty for rows without a scene
  int32_t pause_seconds = 0;
  bool step_before_load = false;  // the step changes before the load (rows 44, 47, 50-53)
};

inline constexpr int32_t kFirstCourseStep = 1;
inline constexpr int32_t kLastCourseStep = 54;
inline constexpr int32_t kMiniProcedureMs = 180000;

// clang-format off
inline constexpr std::array<CourseRow, 54> kCourseSchedule{{
    {1,  RowKind::PlainScene,     u"base2.db"},
    {2,  RowKind::PlainScene,     u"base3.db"},
    {3,  RowKind::PlainScene,     u"base4.db"},
    {4,  RowKind::PlainScene,     u"base6.db"},
    {5,  RowKind::PlainScene,     u"base9.db"},
    {6,  RowKind::MiniProcedure,  u"base14.db"},
    {7,  RowKind::Pause,          u"base13.db", 240},
    {8,  RowKind::MiniProcedure,  u"base14.db"},
    {9,  RowKind::Pause,          u"base13.db", 240},
    {10, RowKind::MiniProcedure,  u"base12.db"},
    {11, RowKind::PlainScene,     u"base8.db"},   // end of procedure 1
    {12, RowKind::ProcedureClose, u""},
    {13, RowKind::ReIssue,        u""},
    {14, RowKind::RestGate,       u"base6.db"},
    {15, RowKind::PlainScene,     u"base10.db"},
    {16, RowKind::MiniProcedure,  u"base15.db"},
    {17, RowKind::Pause,          u"base13.db", 240},
    {18, RowKind::MiniProcedure,  u"base15.db"},
    {19, RowKind::Pause,          u"base13.db", 240},
    {20, RowKind::MiniProcedure,  u"base15.db"},
    {21, RowKind::Pause,          u"base13.db", 240},
    {22, RowKind::MiniProcedure,  u"base15.db"},
    {23, RowKind::PlainScene,     u"base8.db"},   // end of procedure 2
    {24, RowKind::ProcedureClose, u""},
    {25, RowKind::ReIssue,        u""},
    {26, RowKind::RestGate,       u"base6.db"},
    {27, RowKind::PlainScene,     u"base11.db"},
    {28, RowKind::MiniProcedure,  u"base12.db"},
    {29, RowKind::Pause,          u"base13.db", 120},
    {30, RowKind::MiniProcedure,  u"base12.db"},
    {31, RowKind::Pause,          u"base13.db", 120},
    {32, RowKind::MiniProcedure,  u"base12.db"},
    {33, RowKind::Pause,          u"base13.db", 120},
    {34, RowKind::MiniProcedure,  u"base12.db"},
    {35, RowKind::Pause,          u"base13.db", 120},
    {36, RowKind::MiniProcedure,  u"base12.db"},
    {37, RowKind::PlainScene,     u"base8.db"},   // end of procedure 3
    {38, RowKind::ProcedureClose, u""},
    {39, RowKind::ReIssue,        u""},
    {40, RowKind::RestGate,       u"base6.db"},
    {41, RowKind::PlainScene,     u"base9.db"},
    {42, RowKind::MiniProcedure,  u"base15.db"},
    {43, RowKind::Pause,          u"base13.db", 30},
    {44, RowKind::PlainScene,     u"base10.db", 0, true},
    {45, RowKind::MiniProcedure,  u"base14.db"},
    {46, RowKind::Pause,          u"base13.db", 30},
    {47, RowKind::PlainScene,     u"base11.db", 0, true},
    {48, RowKind::MiniProcedure,  u"base12.db"},
    {49, RowKind::Pause,          u"base13.db", 300},
    {50, RowKind::PlainScene,     u"base9.db",  0, true},
    {51, RowKind::PlainScene,     u"base10.db", 0, true},
    {52, RowKind::PlainScene,     u"base11.db", 0, true},
    {53, RowKind::PlainScene,     u"base7.db",  0, true},  // final scene of the course
    {54, RowKind::CourseClose,    u""},
}};
// clang-format on

// Each row carries its own step, so the table reads like the schedule it copies; FindCourseRow relies on
// row i being step i + 1.
constexpr bool ScheduleRowsAreInStepOrder() {
  for (size_t i = 0; i < kCourseSchedule.size(); ++i) {
    if (kCourseSchedule[i].step != kFirstCourseStep + static_cast<int32_t>(i)) return false;
  }
  return kCourseSchedule.back().step == kLastCourseStep;
}
static_assert(ScheduleRowsAreInStepOrder(), "the schedule's rows must be steps 1 to 54 in order");

// The row of a step, or nullopt for a step with no row (below 1, above 54).
constexpr const CourseRow* FindCourseRow(int32_t step) {
  if (step < kFirstCourseStep || step > kLastCourseStep) return nullptr;
  return &kCourseSchedule[static_cast<size_t>(step - kFirstCourseStep)];
}

// The scene packages with their roles, as the deployment ships them.
struct SceneInfo {
  std::u16string_view package;
  std::string_view role;
  int key_length;  // the length of the scene's key
};

// clang-format off
inline constexpr std::array<SceneInfo, 14> kSceneTable{{
    {u"base1.db",  "start scene", 20},
    {u"base2.db",  "plain scene, opening part of the course", 29},
    {u"base3.db",  "plain scene, opening part of the course", 23},
    {u"base4.db",  "plain scene, opening part of the course", 23},
    {u"base6.db",  "plain scene; opens each later procedure once the rest is over", 31},
    {u"base9.db",  "plain scene before a series of mini-procedures", 39},
    {u"base10.db", "plain scene before a series of mini-procedures", 22},
    {u"base11.db", "plain scene before a series of mini-procedures", 33},
    {u"base12.db", "mini-procedure scene", 27},
    {u"base14.db", "mini-procedure scene", 42},
    {u"base15.db", "mini-procedure scene", 30},
    {u"base13.db", "pause scene", 26},
    {u"base8.db",  "end-of-procedure scene", 38},
    {u"base7.db",  "last scene of the course", 36},
}};
// clang-format on

inline constexpr std::u16string_view kStartScene = u"base1.db";
// The end scene of procedures 1 to 3: its Далее runs the close row that saves the procedure.
inline constexpr std::u16string_view kProcedureEndScene = u"base8.db";

}  // namespace kelo
