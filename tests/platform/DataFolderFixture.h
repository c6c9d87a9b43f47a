/*
 * Gives a test its own data folder and a logger whose lines it can read back. The constructor
 * points the environment variable at the folder before SetUp runs, BeforeInitialize adds the
 * capturing logger to the registry, and the destructor deletes the folder and restores the
 * variable. The environment belongs to the whole process, so fixtures cannot overlap in one
 * process.
 */
#pragma once

#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "services/url/UrlText.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/CapturingLogger.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quellar::testing {

// A services object whose application-data folder ($QUELLAR_DATA_DIR) is a new temporary folder,
// removed afterwards, with a logger that keeps what reaches it.
class DataFolderFixture : public ServicesLibraryFixture {
protected:
    DataFolderFixture()
    {
        if (const char* old = std::getenv("QUELLAR_DATA_DIR"))
            previous_ = old;
        // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/quellar-data-XXXXXX";
        const char* made = mkdtemp(pattern);
        // The slash lets callers append names directly; after a failed mkdtemp the empty string
        // tells the destructor to delete nothing.
        folder_ = made ? std::string(made) + "/" : std::string();
        setenv("QUELLAR_DATA_DIR", folder_.c_str(), 1);
    }
    ~DataFolderFixture() override
    {
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
        if (previous_)
            setenv("QUELLAR_DATA_DIR", previous_->c_str(), 1);
        else
            unsetenv("QUELLAR_DATA_DIR");
    }

    void BeforeInitialize(ClassRegistry& registry) override
    {
        ServicesLibraryFixture::BeforeInitialize(registry);
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
    }

    // A fresh services object, as a new start of the program would make.
    void Restart()
    {
        // The folder and variable belong to the constructor and destructor, so stored files
        // survive a restart.
        TearDown();
        SetUp();
    }

    std::vector<std::u16string> Logged()
    {
        const QuellarPtr<LoggerInterface> logger = Create<LoggerInterface>();
        // The cast holds only while BeforeInitialize's registration supplies the logger.
        return static_cast<CapturingLogger*>(logger.get())->loggedLines();
    }

    static UStringPtr U(std::u16string_view text) { return MakeUString(text); }

    static std::string ReadHostFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    static uint32_t ModeOf(const std::string& path)
    {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFF;
    }

    static std::optional<std::vector<uint8_t>> ReadAll(QuellarPtr<ReadStreamInterface> stream)
    {
        if (!stream)
            return std::nullopt;
        std::vector<uint8_t> data;
        uint8_t buffer[256];
        int32_t count = 0;
        // A read error ends the loop like the end of data: the bytes so far are returned, and only
        // a null stream gives nullopt.
        while (stream->Read(buffer, sizeof buffer, &count) == 0 && count > 0)
            data.insert(data.end(), buffer, buffer + count);
        return data;
    }

    std::string folder_;

private:
    std::optional<std::string> previous_;
};

} // namespace quellar::testing
