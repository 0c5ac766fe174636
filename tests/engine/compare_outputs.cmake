# cmake -DFIRST=prog -DSECOND=prog -DOUT=dir -P compare_outputs.cmake: runs both
# programs and fails unless they succeed and print the same.
execute_process(COMMAND ${FIRST} OUTPUT_FILE ${OUT}/first.txt RESULT_VARIABLE first)
execute_process(COMMAND ${SECOND} OUTPUT_FILE ${OUT}/second.txt RESULT_VARIABLE second)
if(NOT first EQUAL 0 OR NOT second EQUAL 0)
  message(FATAL_ERROR "exit status ${first} and ${second}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/first.txt ${OUT}/second.txt RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the outputs differ: ${OUT}/first.txt ${OUT}/second.txt")
endif()
