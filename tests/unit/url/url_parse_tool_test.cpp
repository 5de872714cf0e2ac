// build/url-parse: one JSON line in, one JSON line out, in input order.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

// Runs the tool through a shell with the text on its standard input and returns all of its
// standard output. A non-zero exit status fails the calling test.
std::string run_tool(const std::string& input) {
  // Named for this process: another test run on the machine writes its own.
  std::string in_path = testing::TempDir() + "url_parse_in-" + std::to_string(getpid()) + ".txt";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool opens it.
  std::ofstream(in_path) << input;
  std::string cmd = std::string("'") + URL_PARSE_TOOL + "' < '" + in_path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_TRUE(p);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  return out;
}

TEST(UrlParseTool, OneLineOutPerLineIn) {
  // The last three lines fail for different reasons: no base, an unusable base, and no JSON at
  // all. Each still has to produce a line, or later answers would no longer pair with their
  // inputs.
  std::string out = run_tool(
      "{\"input\": \"HTTPS://User:Pw@Panel.Velto.Example:443/a/../b?q#f\", \"base\": null}\n"
      "{\"input\": \"c\", \"base\": \"https://h/a/b\"}\n"
      "{\"input\": \"/relative\", \"base\": null}\n"
      "{\"input\": \"x\", \"base\": \"not a base\"}\n"
      "not json\n");
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(nlohmann::json::parse(out.substr(start, nl - start)));
  // Fatal, because the checks below index up to lines[4]. A final line without a newline would not
  // have been counted.
  ASSERT_EQ(lines.size(), 5u) << out;

  // Keys in the order of the URL API.
  EXPECT_EQ(out.substr(0, out.find('\n')),
            R"({"href":"https://User:Pw@panel.velto.example/b?q#f","protocol":"https:","username":"User",)"
            R"("password":"Pw","host":"panel.velto.example","hostname":"panel.velto.example","port":"",)"
            R"("pathname":"/b","search":"?q","hash":"#f","origin":"https://panel.velto.example"})");
  EXPECT_EQ(lines[1]["href"], "https://h/a/c");
  for (size_t i : {2u, 3u, 4u}) EXPECT_EQ(lines[i], nlohmann::json({{"failure", true}})) << i;
}

}  // namespace
