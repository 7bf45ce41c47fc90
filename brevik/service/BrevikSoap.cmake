# The SOAP library Brevik.so (the web extension with its three entry points),
# the host program brevik-host that loads it, and their tests.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The HTTP client the tests and the benchmark call the host with.
add_library(brevik_http_cliente INTERFACE)
target_link_libraries(brevik_http_cliente INTERFACE PkgConfig::HTTPLIB)

add_library(Brevik SHARED ${CMAKE_CURRENT_SOURCE_DIR}/library/Brevik.cc)
set_target_properties(Brevik PROPERTIES PREFIX "" OUTPUT_NAME Brevik)
target_link_libraries(Brevik PRIVATE brevik_service)
# Only the three entry points are exported: the library's own code never
# collides with the host's.
target_link_options(Brevik PRIVATE "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/library/Brevik.map")
set_target_properties(Brevik PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/library/Brevik.map)

add_library(brevik_host STATIC ${CMAKE_CURRENT_SOURCE_DIR}/host/BrevikHost.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/host/ServidorHttp.cc ${CMAKE_CURRENT_SOURCE_DIR}/host/LectorHttp.cc)
target_include_directories(brevik_host PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(brevik_host PUBLIC ${CMAKE_DL_LIBS} Threads::Threads)
add_executable(brevik-host ${CMAKE_CURRENT_SOURCE_DIR}/host/main/brevik-host.cc)
target_link_libraries(brevik-host PRIVATE brevik_host)

if(XAR_BUILD_TESTS)
  xar_tests(brevik_host_tests unit "${CMAKE_CURRENT_SOURCE_DIR}/host/tests/*_test.cc" brevik_host brevik_service)
  xar_tests(brevik_host_itests integration "${CMAKE_CURRENT_SOURCE_DIR}/host/tests/*_itest.cc"
    brevik_host brevik_service brevik_fakemc brevik_http_cliente)
  if(TARGET brevik_host_itests)
    add_dependencies(brevik_host_itests Brevik brevik-host)
    target_compile_definitions(brevik_host_itests PRIVATE
      BREVIK_LIBRARY="$<TARGET_FILE:Brevik>" BREVIK_HOST_EXE="$<TARGET_FILE:brevik-host>")
  endif()
endif()
