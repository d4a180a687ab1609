# model_run: runs a model file once on a raw float input and writes every
# output, to compare this runtime with another.
tessik_executable(NAME model_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_run.cpp
  DEPS tessik_runtime nlohmann_json::nlohmann_json)
