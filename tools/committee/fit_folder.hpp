#pragma once

#include <string>
#include <vector>

namespace pelmora::tools {

// The names a fit writes: the committee, its table and its reports.
bool made_by_fit(const std::string& name);

// A fresh hidden folder beside the output folder that the files go into; on
// commit they replace the output folder's fit files at once, and a folder
// never committed is removed. The output folder must hold nothing but fit
// files unless `force` is given (then other files stay as they are).
class FitFolder {
public:
    FitFolder(std::string out, bool force);
    ~FitFolder();
    FitFolder(const FitFolder&) = delete;
    FitFolder& operator=(const FitFolder&) = delete;

    const std::string& path() const { return temporary_; }
    void write(const std::string& name, const std::string& text);
    void commit();

private:
    std::string out_;
    std::string temporary_;
    std::vector<std::string> written_;
    bool committed_ = false;
};

}  // namespace pelmora::tools
