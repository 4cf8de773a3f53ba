# Writes INPUT as a C++ raw string constant kPageBridgeJs into OUTPUT.
file(READ ${INPUT} text)
string(FIND "${text}" ")orvane_js\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT} "// Generated from page_bridge.js. Do not edit.\nnamespace {\nconstexpr const char kPageBridgeJs[] = R\"orvane_js(${text})orvane_js\";\n}\n")
