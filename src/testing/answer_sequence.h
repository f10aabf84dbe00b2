#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The answers a fake server gives to one endpoint, one per request, the last one repeating once
// the others are used up. Not synchronised: the fake that owns it reads it under its own lock.
class AnswerSequence {
 public:
  explicit AnswerSequence(std::vector<std::string> answers) : answers_(std::move(answers)) {
    if (answers_.empty()) throw std::invalid_argument("an answer sequence needs an answer");
  }

  const std::string& next() {
    const std::string& answer = answers_[std::min(next_, answers_.size() - 1)];
    ++next_;
    return answer;
  }

 private:
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

}  // namespace testing_support
