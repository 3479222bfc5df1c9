# keyquill-coach drill on a ten-year block log, against its target. It links only the row writer
# that keyquill itself uses, so the log it makes is the log keyquill would write.
if(TARGET keyquill-coach)
  add_executable(drill_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/drill_bench.cpp)
  target_link_libraries(drill_bench PRIVATE keyquill_core)
endif()
