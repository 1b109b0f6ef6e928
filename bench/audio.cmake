# libebur128 is the reference that the PCM metering benchmark compares with.
pkg_check_modules(EBUR128_BENCH REQUIRED IMPORTED_TARGET libebur128)
target_link_libraries(pcm_bench PRIVATE PkgConfig::EBUR128_BENCH)
