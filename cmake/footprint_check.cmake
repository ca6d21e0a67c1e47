# A program's footprint, checked as a test: nothing of the C++ runtime's
# exception support, unwinder or demangler in it, and, with LIMIT, a stripped
# size of at most LIMIT bytes.
#   cmake -DPROGRAM=file -DSTRIP=strip -DNM=nm -DOUT=stripped-copy [-DLIMIT=bytes] -P footprint_check.cmake
# With -DSTRIPPED=file instead of STRIP and OUT, the size is that of the
# program as its build already stripped it.
set(runtime_symbols __cxa_throw __cxa_begin_catch __gxx_personality_v0 _Unwind_RaiseException
                    __cxa_demangle)

execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${PROGRAM}")
endif()
set(found "")
foreach(name ${runtime_symbols})
  # Defined in the program, or wanted from a shared library (name@VERSION).
  if(symbols MATCHES " ${name}(@[^\n]*)?\n")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(SEND_ERROR "${PROGRAM} has the C++ runtime's ${found}")
endif()

if(DEFINED LIMIT AND DEFINED STRIPPED)
  set(OUT ${STRIPPED})
elseif(DEFINED LIMIT)
  execute_process(COMMAND ${STRIP} -o ${OUT} ${PROGRAM} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${STRIP} could not strip ${PROGRAM}")
  endif()
endif()
if(DEFINED LIMIT)
  file(SIZE ${OUT} size)
  message(STATUS "${PROGRAM}: ${size} bytes stripped, at most ${LIMIT}")
  if(size GREATER LIMIT)
    message(SEND_ERROR "${PROGRAM} is ${size} bytes stripped, more than ${LIMIT}")
  endif()
endif()
