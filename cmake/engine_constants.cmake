# Facts about the one Wine engine build that the shipped compatibility modules were made for.
# They travel with the adapter, wrapper and engine builds, so a package that ships other builds
# sets them when it configures the launcher.

set(QELVAN_COMDLG32_SHA256 "0944c514e77203775aa861da86bd61ad247c885c760298c00a7a4d74a4a9e7ee"
    CACHE STRING "SHA-256 of the engine's comdlg32.dll that the file-dialog adapters were made for")
set(QELVAN_SHELL32_SHA256 "d61007b12685f0cadc29679c0bc1bd03342459261023e05f2e62077e5ff14685"
    CACHE STRING "SHA-256 of the engine's shell32.dll that the file-dialog adapters were made for")
set(QELVAN_WININET_SHA256 "e24a9620584fe387ecac5e0644393dc7424a48a8c996ea79b36f329cac286abb"
    CACHE STRING "SHA-256 of the engine's wininet.dll that the WinInet wrapper was made for")
# Empty: the engine shipped here has no WMI module with the serial placeholder, so the BIOS
# serial mapping refuses every build until a supported one is named.
set(QELVAN_WBEMPROX_SHA256 ""
    CACHE STRING "SHA-256 of the engine's wbemprox.dll the BIOS serial mapping supports (empty: none)")
set(QELVAN_BIOS_SERIAL_OFFSET "150924"
    CACHE STRING "Byte offset of the BIOS serial placeholder in the supported wbemprox.dll")
set(QELVAN_BIOS_MINIMUM_SIZE "150952"
    CACHE STRING "Smallest size of a supported wbemprox.dll (at least the end of the serial field)")

function(qelvan_engine_constants target)
  foreach(name COMDLG32 SHELL32 WININET WBEMPROX)
    set(value "${QELVAN_${name}_SHA256}")
    if(NOT value STREQUAL "" AND NOT value MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "QELVAN_${name}_SHA256 must be 64 lower-case hexadecimal characters or empty")
    endif()
    string(LENGTH "${value}" length)
    if(NOT length EQUAL 0 AND NOT length EQUAL 64)
      message(FATAL_ERROR "QELVAN_${name}_SHA256 must be 64 lower-case hexadecimal characters or empty")
    endif()
  endforeach()
  foreach(name BIOS_SERIAL_OFFSET BIOS_MINIMUM_SIZE)
    if(NOT QELVAN_${name} MATCHES "^[0-9]+$")
      message(FATAL_ERROR "QELVAN_${name} must be a byte count")
    endif()
  endforeach()
  # The serial field is 28 bytes; a smaller minimum would let the patch run past the module.
  math(EXPR serial_end "${QELVAN_BIOS_SERIAL_OFFSET} + 28")
  if(QELVAN_BIOS_MINIMUM_SIZE LESS serial_end)
    message(FATAL_ERROR "QELVAN_BIOS_MINIMUM_SIZE must be at least QELVAN_BIOS_SERIAL_OFFSET + 28")
  endif()
  target_compile_definitions(${target} PRIVATE
    QELVAN_COMDLG32_SHA256="${QELVAN_COMDLG32_SHA256}"
    QELVAN_SHELL32_SHA256="${QELVAN_SHELL32_SHA256}"
    QELVAN_WININET_SHA256="${QELVAN_WININET_SHA256}"
    QELVAN_WBEMPROX_SHA256="${QELVAN_WBEMPROX_SHA256}"
    QELVAN_BIOS_SERIAL_OFFSET=${QELVAN_BIOS_SERIAL_OFFSET}
    QELVAN_BIOS_MINIMUM_SIZE=${QELVAN_BIOS_MINIMUM_SIZE})
endfunction()
