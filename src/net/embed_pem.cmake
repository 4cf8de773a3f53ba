# Writes OUTPUT, a C++ source that holds the PEM text of INPUT as
# orvane::built_in_root_certificates(). Run with cmake -P.
file(READ "${INPUT}" pem)
if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "${INPUT} holds no PEM certificate")
endif()
set(delimiter "orvane_pem")
if(pem MATCHES "\\)${delimiter}\"")
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"net/built_in_roots.h\"\n"
  "namespace orvane {\n"
  "std::string_view built_in_root_certificates() {\n"
  "  static constexpr char pem[] = R\"${delimiter}(${pem})${delimiter}\";\n"
  "  return {pem, sizeof pem - 1};\n"
  "}\n"
  "}  // namespace orvane\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
