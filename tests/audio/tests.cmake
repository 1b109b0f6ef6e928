# libebur128 is the independent loudness reference of the metering tests.
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
target_link_libraries(audio_pcm_test PRIVATE PkgConfig::EBUR128)
