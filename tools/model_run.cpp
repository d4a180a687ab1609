// model_run MODEL.tflite INPUT.f32 OUTDIR [--threads N] [--reference]
//
// Runs the model once. INPUT.f32 holds the first input tensor as raw float32
// values in NHWC order and must have exactly its size. Writes OUTDIR/<i>.f32
// for output i and OUTDIR/shapes.json:
//   {"input": {"name", "shape", "dtype"},
//    "outputs": [{"index", "name", "shape", "dtype", "file"}, ...]}
// --reference runs every node on the reference kernels instead of the fast
// path. Exit status 0 on success, 1 on any failure (with the reason on
// standard error).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/runtime/interpreter.h"
#include "ai/runtime/tensorflow.h"

namespace {

// Returns the exit status, so main can report a reason and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "model_run: %s\n", message.c_str());
  return 1;
}

// The shape starts as an explicit empty array because a default json value is null: a tensor with
// no dimensions is written as [] and one of 1x224x224x3 as [1,224,224,3].
nlohmann::json Describe(const ai::runtime::Tensor& t) {
  nlohmann::json shape = nlohmann::json::array();
  for (int i = 0; i < t.dims.size; ++i) shape.push_back(t.dims[i]);
  return {{"name", t.name}, {"shape", shape}, {"dtype", ai::runtime::TypeName(t.type)}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  int threads = 1;
  bool reference = false;
  // Options may stand before, between or after the three paths; whatever does not begin with two
  // dashes is kept in order as a path.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reference") {
      reference = true;
    } else if (arg == "--threads" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      // The increment consumes the count, so the loop does not take it for a path. When --threads
      // is the last argument, the branch is not entered and it ends as an unknown option.
      const long n = std::strtol(argv[++i], &end, 10);
      // errno catches a number too large for long and *end catches trailing text: "8x" stops at
      // the x and is refused. An empty count parses as 0 and fails the lower bound.
      if (errno || !end || *end || n < 1 || n > 256) return Fail("--threads takes a count from 1 to 256");
      threads = static_cast<int>(n);
    } else if (arg.rfind("--", 0) == 0) {
      return Fail("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3)
    return Fail("usage: model_run MODEL.tflite INPUT.f32 OUTDIR [--threads N] [--reference]");
  const std::string& model_path = positional[0];
  const std::filesystem::path out_dir = positional[2];

  auto model = TF::Model::BuildFromFile(model_path.c_str());
  if (!model) return Fail("cannot load " + model_path);
  // Model and resolver are declared before the interpreter built from them, so they are destroyed
  // after it.
  TF::CustomResolver resolver;
  std::unique_ptr<ai::runtime::Interpreter> interpreter;
  if (ai::runtime::InterpreterBuilder(*model, resolver)(&interpreter) != ai::runtime::kOpOk)
    return Fail("cannot build an interpreter");
  interpreter->SetUseFastPath(!reference);
  interpreter->SetNumThreads(threads);
  if (interpreter->AllocateTensors() != ai::runtime::kOpOk) return Fail("the model cannot run here (see above)");

  ai::runtime::Tensor* input = interpreter->input_tensor(0);
  if (!input) return Fail("the model has no input");
  if (input->type != ai::runtime::kTypeFloat32) return Fail("the first input is not float32");
  std::ifstream in(positional[1], std::ios::binary);
  if (!in) return Fail("cannot open " + positional[1]);
  // Stream buffer iterators take each byte as it is, where formatted ones would skip bytes that
  // look like white space. The braces keep this from being parsed as a function declaration.
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Equal sizes keep the copy below within the tensor. A 1x224x224x3 float32 input, for example,
  // takes 602112 bytes.
  if (bytes.size() != input->bytes)
    return Fail(positional[1] + " has " + std::to_string(bytes.size()) + " bytes; the input takes " +
                std::to_string(input->bytes));
  std::memcpy(input->data, bytes.data(), bytes.size());
  if (interpreter->Invoke() != ai::runtime::kOpOk) return Fail("the run failed (see above)");

  // With an error code the call reports failure here instead of throwing; a folder that already
  // exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) return Fail("cannot create " + out_dir.string() + ": " + ec.message());
  nlohmann::json shapes = {{"input", Describe(*input)}, {"outputs", nlohmann::json::array()}};
  for (size_t i = 0; i < interpreter->outputs().size(); ++i) {
    const ai::runtime::Tensor* t = interpreter->output_tensor(i);
    const std::string file = std::to_string(i) + ".f32";
    std::ofstream out(out_dir / file, std::ios::binary);
    // The bytes go out as the tensor holds them, whatever its type; dtype in shapes.json tells how
    // to read them.
    out.write(static_cast<const char*>(t->data), static_cast<std::streamsize>(t->bytes));
    if (!out) return Fail("cannot write " + (out_dir / file).string());
    nlohmann::json entry = Describe(*t);
    entry["index"] = i;
    entry["file"] = file;
    shapes["outputs"].push_back(entry);
  }
  // Written last, so a run that fails on an output does not get as far as describing the outputs.
  std::ofstream json(out_dir / "shapes.json");
  json << shapes.dump(2) << "\n";
  if (!json) return Fail("cannot write shapes.json");
  return 0;
}
