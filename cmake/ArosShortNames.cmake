# Gives every symbol of a stripped AROS program a short name in place of its
# own. AROS resolves a relocation by the section and value of the symbol it
# names, never by the name, yet the strip keeps the name of every symbol a
# relocation names: some 8 KB of names that nothing reads. The code, data and
# relocations stay as they are.
#   cmake -DPROGRAM=file -DNM=nm -DOBJCOPY=objcopy -DMAP=renames-file -P ArosShortNames.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${NM} -P --defined-only ${PROGRAM}
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)  # local symbols of the same name, one rename

# The n-th name: n written in the 52 letters, "a" ... "Z", "ba", "bb", ...
set(letters abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ)
set(renames "")
set(n 0)
foreach(name ${names})
  set(short "")
  set(rest ${n})
  while(TRUE)
    math(EXPR digit "${rest} % 52")
    math(EXPR rest "${rest} / 52")
    string(SUBSTRING ${letters} ${digit} 1 letter)
    string(PREPEND short ${letter})
    if(rest EQUAL 0)
      break()
    endif()
  endwhile()
  string(APPEND renames "${name} ${short}\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${MAP} "${renames}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${MAP} ${PROGRAM} COMMAND_ERROR_IS_FATAL ANY)
