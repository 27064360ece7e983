#pragma once
// TSystemSetForm's window: the pages "系统信息", "网络设置" and "界面风格" over the settings dialog
// model, which holds the fields, the enabling rules and the checks of OK.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class QToolButton;

namespace orvane {
class TSystemSetForm;
}

namespace forms {

class SettingsFormView : public QDialog {
    Q_OBJECT
public:
    SettingsFormView(orvane::TSystemSetForm& model, bool networkPage, QWidget* parent = nullptr);

    QTabWidget* pages() const { return pages_; }
    QLineEdit* hostEdit() const { return host_; }
    QComboBox* proxyKindList() const { return proxyKind_; }
    QLineEdit* proxyPortEdit() const { return proxyPort_; }
    void pressOk();

private:
    void showFields();
    void takeFields();

    orvane::TSystemSetForm& model_;
    QTabWidget* pages_;
    QLineEdit* sound_;
    QToolButton* selectSound_;
    QToolButton* playSound_;
    QCheckBox* dontPlay_;
    QLineEdit* interval_;
    QCheckBox* dontReconnect_;
    QCheckBox* autoRun_;
    QCheckBox* dontSeeConnect_;
    QCheckBox* noUpdateNotice_;
    QLineEdit* host_;
    QRadioButton* presets_[2];
    QComboBox* proxyKind_;
    QGroupBox* proxyGroup_;
    QLineEdit* proxyAddress_;
    QLineEdit* proxyPort_;
    QLineEdit* proxyUser_;
    QLineEdit* proxyPassword_;
    QComboBox* skins_;
    bool filling_ = false;
};

}  // namespace forms
