// lumafon-publish: makes an update server's signed file list for lumafon-update.
//   lumafon-publish DIR --key KEYFILE --subsys NAME
//   lumafon-publish keygen PRIVATE_FILE PUBLIC_FILE

#include <CLI/CLI.hpp>

#include <iostream>

#include "services/lumafon-publish/publish.h"

int main(int argc, char** argv) {
    // keygen is recognised by hand because it takes other positional arguments than the publish
    // form. It is parsed on argv shifted by one, so "keygen" stands in the place of the program
    // name.
    if (argc >= 2 && std::string(argv[1]) == "keygen") {
        CLI::App keygen{"Makes an Ed25519 key pair for signing update lists.", "lumafon-publish keygen"};
        std::string privateFile, publicFile;
        keygen.add_option("PRIVATE_FILE", privateFile, "private key (kept by the publisher, mode 0600)")->required();
        keygen.add_option("PUBLIC_FILE", publicFile, "public key (goes into the program folder)")->required();
        try {
            keygen.parse(argc - 1, argv + 1);
        } catch (const CLI::ParseError& e) {
            return keygen.exit(e);
        }
        std::string error;
        if (!publish::makeKeyPair(privateFile, publicFile, error)) {
            std::cerr << "lumafon-publish: " << error << std::endl;
            return 1;
        }
        std::cout << "private key: " << privateFile << "\npublic key:  " << publicFile << std::endl;
        return 0;
    }

    CLI::App app{"Writes NAME.htm (the file list lumafon-update reads) and its signature NAME.htm.sig into DIR.\n"
                 "Make a key pair first with: lumafon-publish keygen PRIVATE_FILE PUBLIC_FILE"};
    std::string folder, keyFile, subsys;
    app.add_option("DIR", folder, "the folder the update server serves")->required();
    app.add_option("--key", keyFile, "private key file from keygen")->required();
    app.add_option("--subsys", subsys, "list name (vedu.ini [vedu] SubSys of the clients)")->required();
    // On --help or a parse error, CLI11_PARSE returns from main with CLI11's exit code.
    CLI11_PARSE(app, argc, argv);

    // subsys becomes part of file names inside DIR, so an empty name or one containing '/' is
    // refused with exit code 2 before the key is read.
    if (subsys.empty() || subsys.find('/') != std::string::npos) {
        std::cerr << "lumafon-publish: --subsys must be a plain name" << std::endl;
        return 2;
    }
    auto key = updater::readPrivateKey(keyFile);
    if (!key) {
        std::cerr << "lumafon-publish: " << keyFile << ": not a private key made by keygen" << std::endl;
        return 1;
    }
    // When any file cannot be listed, publishFolder writes nothing, and every error is printed
    // before exit code 1.
    auto result = publish::publishFolder(folder, subsys, *key);
    for (const auto& error : result.errors) std::cerr << "lumafon-publish: " << error << std::endl;
    if (!result.ok) return 1;
    std::cout << "published " << result.files << " file(s): " << folder << "/" << subsys << ".htm" << std::endl;
    return 0;
}
