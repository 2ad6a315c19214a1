# Installs the host library as an SDK: libqvivs_vds.so (and the media SDK's
# stand-in libplatform_sim.so it loads), the exported headers
# it needs under include/qvivs_vds, a CMake package (find_package(qvivs_vds
# CONFIG) -> qvivs_vds::qvivs_vds) and the pkg-config file qvivs_vds.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_PACKAGE_VERSION ${PROJECT_VERSION})
set(QV_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/qvivs_vds)

install(TARGETS qvivs_vds EXPORT qvivs_vds_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${QV_HEADER_DIR})
# Off the chip the media SDK is the stand-in's shared library; it goes beside
# the host library, which finds it there.
install(TARGETS platform_sim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(qvivs_vds PROPERTIES INSTALL_RPATH "$ORIGIN")
install(FILES
    ${PROJECT_SOURCE_DIR}/QVAIApp/include/export/qvivs_vds.h
    ${PROJECT_SOURCE_DIR}/utility_sdk/include/export/alg_module_log.h
    ${PROJECT_SOURCE_DIR}/npu_layer/include/export/qvivs_pic_img.h
  DESTINATION ${QV_HEADER_DIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/QVPIPE/include/export/records/qvivs_except_cb.h
    ${PROJECT_SOURCE_DIR}/QVPIPE/include/export/records/qvivs_region_cfg.h
    ${PROJECT_SOURCE_DIR}/QVPIPE/include/export/records/qvivs_rule_cfg.h
    ${PROJECT_SOURCE_DIR}/QVPIPE/include/export/records/qvivs_text_records.h
    ${PROJECT_SOURCE_DIR}/QVPIPE/include/export/records/qvpipe_barcode_result.h
    ${PROJECT_SOURCE_DIR}/QVPIPE/include/export/records/qvvis_pic_v2.h
  DESTINATION ${QV_HEADER_DIR}/records)

set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvivs_vds)
install(EXPORT qvivs_vds_targets NAMESPACE qvivs_vds:: DESTINATION ${QV_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qvivs_vdsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qvivs_vdsConfig.cmake INSTALL_DESTINATION ${QV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvivs_vdsConfigVersion.cmake
  VERSION ${QV_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvivs_vdsConfig.cmake
              ${PROJECT_BINARY_DIR}/qvivs_vdsConfigVersion.cmake
  DESTINATION ${QV_CMAKE_DIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/qvivs_vds.pc.in ${PROJECT_BINARY_DIR}/qvivs_vds.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvivs_vds.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
