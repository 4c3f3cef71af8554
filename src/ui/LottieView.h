#pragma once
// Plays one of the app's JSON vector animations, frame by frame on a timer, scaled to fill the
// view while keeping its proportions.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace rlottie {
class Animation;
}

namespace ui {

class LottieView : public QWidget {
    Q_OBJECT
public:
    // name is an animation of the app (":/animations/name.json").
    explicit LottieView(const QString& name, QWidget* parent = nullptr);
    ~LottieView() override;

    QString animationName() const { return m_name; }
    bool isLoaded() const { return m_animation != nullptr; }
    void setLoop(bool loop) { m_loop = loop; }
    bool loop() const { return m_loop; }
    void play();
    void stop();
    bool isAnimationPlaying() const { return m_timer.isActive(); }
    size_t currentFrame() const { return m_frame; }
    size_t totalFrames() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();

    QString m_name;
    std::unique_ptr<rlottie::Animation> m_animation;
    QTimer m_timer;
    size_t m_frame = 0;
    bool m_loop = true;
};

}  // namespace ui
