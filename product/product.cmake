# The product this build serves: its description becomes the launcher's
# built-in settings block (product/generate_settings.cmake).
set(KESTRUNE_PRODUCT corvessa CACHE STRING
  "Product description to build: a folder name under product/, or an absolute path to one")
set(KESTRUNE_PRODUCT_CA_FILE "" CACHE FILEPATH
  "Certificate authorities (PEM) to trust for the distribution server, replacing the product's ca_file")

# Generates the settings block's source file into the current binary folder
# and sets <out_var> to its path.
function(kestrune_product_settings out_var)
  if(IS_ABSOLUTE "${KESTRUNE_PRODUCT}")
    set(dir "${KESTRUNE_PRODUCT}")
  else()
    set(dir "${CMAKE_SOURCE_DIR}/product/${KESTRUNE_PRODUCT}")
  endif()
  if(NOT EXISTS "${dir}/product.conf")
    message(FATAL_ERROR "KESTRUNE_PRODUCT=${KESTRUNE_PRODUCT}: ${dir}/product.conf not found")
  endif()
  # A new or removed file in the product's folder reconfigures the build.
  file(GLOB product_files CONFIGURE_DEPENDS "${dir}/*")
  set(script "${CMAKE_SOURCE_DIR}/product/generate_settings.cmake")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/built_in_settings.cc")
  set(extra_deps "")
  if(KESTRUNE_PRODUCT_CA_FILE)
    list(APPEND extra_deps "${KESTRUNE_PRODUCT_CA_FILE}")
  endif()
  # The description is read once at configure time as well, so that a broken
  # one stops the build at once with its message.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPRODUCT_DIR=${dir} -DOUTPUT=${output} -DCA_FILE=${KESTRUNE_PRODUCT_CA_FILE}
            -P ${script}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The product description ${dir} could not be read")
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPRODUCT_DIR=${dir} -DOUTPUT=${output} -DCA_FILE=${KESTRUNE_PRODUCT_CA_FILE}
            -P ${script}
    DEPENDS ${script} ${product_files} ${extra_deps}
    COMMENT "Settings block of product ${KESTRUNE_PRODUCT}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
