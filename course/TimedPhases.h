// The timed phases: a mini-procedure writes a motivational phrase into the scene every second for three
// minutes; a pause counts down in the scene. Both end by moving the course on.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "course/CourseState.h"
#include "framework/Text.h"

namespace kelo {

inline constexpr std::u16string_view kSceneTextVariable = u"delphivartext";

// clang-format off
inline constexpr std::array<std::u16string_view, 35> MotivationPhrases{{
    u"Якорья курения исчезли",
    u"НЕТ Желаняи курить НЕТ",
    u"Сигареты это самообман",
    u"Никотин это ЯД",
    u"Промывание мозгов исчезло",
    u"Исчезли якорья курения",
    u"Счастлив без сигарет",
    u"Самочувствие отличное",
    u"Сон крепкий",
    u"Пробуждение бодрое",
    u"Кровь чистая",
    u"Курение исчезло",
    u"Исчезла тяга",
    u"Исчезла усталость",
    u"Появились силы",
    u"Появилась рабость",
    u"Сознание очищено от курения",
    u"Продсознание очищено от курения",
    u"Исчезла тяга к сигарете",
    u"Исчезла тяга к никотину",
    u"Вы Счастливый человек",
    u"Люди завидуют здоровым",
    u"Люди завидуют Вам!",
    u"Вам нравятся новые ощущения",
    u"Легкость и гибкость",
    u"Курение побеждено!",
    u"Спасибо программе!",
    u"Вы гордитесь собой!",
    u"Ты самый лучший человек!",
    u"Здоровье это жизнь!",
    u"Ты хочешь жить!",
    u"Здоровье - жизнь",
    u"Курение отнимает здоровье",
    u"Отказ возвращает здоровье!",
    u"Прекрасное самочувствие!",
}};
// clang-format on

// The phrase index drawn after seeding the generator with seed: uniform over 0..34, without modulo bias.
uint32_t PickPhraseIndex(uint32_t seed);

// The countdown text of a pause after `elapsed` of `length` seconds.
UString PauseCountdownText(int32_t length, int32_t elapsed);

}  // namespace kelo
